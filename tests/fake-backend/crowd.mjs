// A crowded community for layout tests: names as long as the backend allows (40 characters, emoji, a
// slug without a single space), twelve live channels, counts in the millions and pictures that never
// load. `fillCrowd` puts it all in place through the fake backend's in-process control.
import { liveSnapshot, twitchChannel, youtubeChannel } from "./lives.mjs";

export const LONG_NAME = "Leonardo Um Nome De Canal Comprido Demai";
export const EMOJI_NAME = "Fábio Música 🎸🔥 Ao Vivo Todo Dia Sem Fim";
export const LONG_SLUG = "umslugsemnenhumespacoquenaocabeemlugarne";
export const NAMES = [LONG_NAME, EMOJI_NAME, LONG_SLUG, "Bruna", "Fábio Música", "Zé"];
export const BIG = [98_765, 1_234_567];

/** A picture address on the backend's own origin that answers 404: the picture never loads. */
export const brokenPicture = (origin) => `${origin}/avatars/0.svg`;

/**
 * Twelve channels with the long names, the big counts and broken pictures (one has none at all). `twitch` of them are Twitch
 * channels (native live views in a build without a flavor), the rest YouTube channels.
 */
export function crowdedLive(origin, { twitch = 0 } = {}) {
  const channels = Array.from({ length: 12 }, (_, i) => {
    const slug = i % NAMES.length === 2 ? `${LONG_SLUG.slice(0, 36)}${i}` : `canal-${String(i).padStart(2, "0")}`;
    const make = i < twitch ? twitchChannel : youtubeChannel;
    return make(slug, {
      displayName: NAMES[i % NAMES.length],
      viewers: i % 3 === 2 ? i : BIG[i % 2],
      // One channel without a picture shows its initials.
      avatar: i === 5 ? null : brokenPicture(origin),
    });
  });
  return liveSnapshot(channels, { totalOnline: BIG[1], liveCount: BIG[0] });
}

/**
 * Fills the backend for `member` (the user record of the member who looks at it): four partners open to
 * swaps with trust 100, 80, 45 and 12, swap rows that name them, a ranking of the five of them, pictures
 * that never load, the member's statistics in the millions and a YouTube account half-way through the claim guide.
 * Returns a function that takes the swaps lists back.
 */
export function fillCrowd(control, origin, member) {
  const partners = [LONG_NAME, EMOJI_NAME, LONG_SLUG, "Fábio Música"].map((name, i) => {
    const user = control.addMember({
      email: `crowd-${member.sub}-${i}@example.test`,
      name,
      avatar: brokenPicture(origin),
      channels: [{ platform: "youtube", slug: i === 2 ? LONG_SLUG : `canal-${i}` }],
    });
    control.setSwapsProfile(user.sub, { available: true, quantity: BIG[i % 2], autoAccept: i === 0, message: i === 1 ? EMOJI_NAME : "" });
    control.setReputation(user.sub, { trust: [100, 80, 45, 12][i], completed: BIG[(i + 1) % 2] });
    return user;
  });
  const other = (u) => ({ name: u.name, avatar: brokenPicture(origin), platform: "youtube", slug: u.channels[0].slug });
  const row = (id, status, role, u, extra = {}) => ({ id, status, role, iConfirmed: false, quantity: BIG[1], message: "", other: other(u), ...extra });
  control.setSwaps(
    {
      active: [
        row("c1", "pending", "target", partners[0], { message: EMOJI_NAME }),
        row("c2", "accepted", "requester", partners[2]),
        row("c3", "pending", "requester", partners[1]),
      ],
      history: [row("c4", "completed", "target", partners[3])],
      disputes: [],
    },
    { send: false },
  );

  for (const [i, u] of [...partners, member].entries()) {
    control.setStats(u.sub, { onlineHours: BIG[1] - i * 1000 });
    control.setRankEntry(u.sub, { avatar: brokenPicture(origin), channels: [{ platform: "youtube", slug: i === 2 ? LONG_SLUG : `canal-${i}` }] });
  }
  control.setStats(member.sub, { streamedHours: BIG[0], livesWatched: BIG[1], swapsCompleted: BIG[0] });

  // Signed in to watch, channel not yet claimed: the guide stops at the claim flow's first step.
  control.accounts.set(member.sub, "youtube", {
    showcaseMode: "claim",
    connected: false,
    watch: { slug: LONG_SLUG, avatar: brokenPicture(origin), url: null, connectedAt: 1 },
  });
  return () => control.setSwaps({ active: [], history: [], disputes: [] }, { send: false });
}
