// The pieces that show one partner: channel links, trust meter and the head of card and dialog.
import { Avatar, PlatformBadge } from "../components/components";
import { IconExternal } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import { channelLinks, trustClass, trustWidth, type Partner } from "./rules";

export const fmt = (n: number) => n.toLocaleString("pt-BR");

export function ChannelLine({ partner }: { partner: Pick<Partner, "channels" | "slug" | "platform"> }) {
  const links = channelLinks(partner);
  if (links.length === 0) return null;
  return (
    <div className="chan-line">
      {links.map((c) => (
        <a key={`${c.platform}:${c.slug}`} href={c.url} target="_blank" rel="noreferrer noopener">
          <PlatformBadge platform={c.platform} /> <span className="ellipsis">{c.slug}</span> <IconExternal size={10} />
        </a>
      ))}
    </div>
  );
}

export function TrustMeter({ value }: { value: number }) {
  const { t } = useTexts();
  return (
    <div className={`trust ${trustClass(value)}`} title={t("swap.trustHint")}>
      <span className="small muted">{t("swap.trust")}</span>
      <div className="trust-bar">
        <span style={{ width: `${trustWidth(value)}%` }} />
      </div>
      <span className="trust-val">{fmt(value)}</span>
    </div>
  );
}

/** The partner's picture, name and channels, as the card and the dialog show them. */
export function PartnerHead({ partner }: { partner: Partner }) {
  return (
    <>
      <Avatar name={partner.name} src={partner.avatar} size={40} />
      <div className="swap-who">
        <b>{partner.name}</b>
        <ChannelLine partner={partner} />
      </div>
    </>
  );
}
