import { useEffect, useState } from "react";
import { fetchRanking, PLATFORMS } from "../api/api";
import { Avatar, LoadingCenter, PlatformBadge } from "../components/components";
import { IconTrophy } from "../components/icons";
import { useTexts, type T } from "../i18n/i18n";
import { channelsOf, isMe, MEDALS, pictureOf, readRanking, type RankEntry, type Ranking } from "./rankingData";

export const RANKING_POLL_MS = 300_000;

/** The last ranking received (null until one arrives) and whether the latest read failed. */
function useRanking(token: string): { reply: Ranking | null; failed: boolean } {
  const [state, setState] = useState<{ reply: Ranking | null; failed: boolean }>({ reply: null, failed: false });
  useEffect(() => {
    let live = true;
    const read = () => {
      fetchRanking(token).then(
        (v) => live && setState({ reply: readRanking(v), failed: false }),
        () => live && setState((s) => ({ reply: s.reply, failed: true })),
      );
    };
    read();
    const timer = setInterval(read, RANKING_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [token]);
  return state;
}

function shownName(e: RankEntry, me: boolean, t: T): string {
  return me ? `${e.name} (${t("rank.you")})` : e.name;
}

function Hours({ e, t }: { e: RankEntry; t: T }) {
  return (
    <>
      {e.onlineHours}h <span className="muted small">{t("rank.hoursApp")}</span>
    </>
  );
}

function PodiumCard({ e, userId, t }: { e: RankEntry; userId: unknown; t: T }) {
  const me = isMe(e.id, userId);
  const first = channelsOf(e)[0];
  return (
    <div className={`card podium-card place-${e.rank}${me ? " is-me" : ""}`}>
      {MEDALS[e.rank] ? <div className="podium-medal">{MEDALS[e.rank]}</div> : null}
      <Avatar name={e.name} src={pictureOf(e)} size={56} />
      <b className="podium-name">{shownName(e, me, t)}</b>
      {first ? (
        <span className="muted small">
          {PLATFORMS[first.platform].host}/{first.slug}
        </span>
      ) : null}
      <div className="podium-hours">
        <Hours e={e} t={t} />
      </div>
    </div>
  );
}

function ListRow({ e, userId, t }: { e: RankEntry; userId: unknown; t: T }) {
  const me = isMe(e.id, userId);
  return (
    <li className={me ? "is-me" : undefined}>
      <span className="rank-pos">#{e.rank}</span>
      <Avatar name={e.name} src={pictureOf(e)} size={34} />
      <span className="rank-name">
        <b>{shownName(e, me, t)}</b>
        {channelsOf(e).map((c) => (
          <span key={`${c.platform}:${c.slug}`} className="rank-chan muted small">
            <PlatformBadge platform={c.platform} /> {c.slug}
          </span>
        ))}
      </span>
      <span className="rank-hours">
        <Hours e={e} t={t} />
      </span>
    </li>
  );
}

export interface RankingPageProps {
  token: string;
  userId: string | number | undefined;
}

export function RankingPage({ token, userId }: RankingPageProps) {
  const { t } = useTexts();
  const { reply, failed } = useRanking(token);
  const mine = reply?.top.find((e) => isMe(e.id, userId));

  let body;
  if (!reply) {
    // Only a ranking never received shows as empty: a failed refresh keeps showing the last one.
    body = failed ? <Empty t={t} /> : <LoadingCenter label={t("common.loading")} />;
  } else if (reply.top.length === 0) {
    body = <Empty t={t} />;
  } else {
    body = (
      <>
        <div className="podium">
          {reply.top.slice(0, 3).map((e, i) => (
            <PodiumCard key={i} e={e} userId={userId} t={t} />
          ))}
        </div>
        {reply.top.length > 3 ? (
          <ol className="card rank-list">
            {reply.top.slice(3).map((e, i) => (
              <ListRow key={i} e={e} userId={userId} t={t} />
            ))}
          </ol>
        ) : null}
      </>
    );
  }

  return (
    <div className="page">
      <div className="page-head">
        <div>
          <h1>{t("rank.title")}</h1>
          <p className="muted">{t("rank.subtitle")}</p>
        </div>
        {reply?.myRank ? (
          <div className="rank-me">
            <span className="muted small">{t("rank.yourPos")}</span> <b>#{reply.myRank}</b>
            {mine ? <span className="muted small"> {mine.onlineHours}h</span> : null}
          </div>
        ) : null}
      </div>
      {body}
    </div>
  );
}

function Empty({ t }: { t: T }) {
  return (
    <div className="empty">
      <span className="empty-ico">
        <IconTrophy size={24} />
      </span>
      <b>{t("rank.empty")}</b>
      <p className="muted">{t("rank.emptyHint")}</p>
    </div>
  );
}
