// Live snapshots for tests of the Lives page: channel records as the backend sends them. Publish one with
// `control.setLive(snapshot)` in-process, or POST /_control/live with it as the body from another process.

/** A Twitch channel record; `base` replaces the channel page's origin (a loopback stand-in, say). */
export function twitchChannel(slug, { base = "https://www.twitch.tv", viewers = 10, ...extra } = {}) {
  return {
    key: `twitch:${slug}`,
    platform: "twitch",
    slug,
    displayName: slug,
    title: `${slug} ao vivo`,
    viewers,
    avatar: `https://static-cdn.jtvnw.net/${slug}.png`,
    thumbnail: `https://static-cdn.jtvnw.net/previews/${slug}.jpg`,
    embedUrl: `https://player.twitch.tv/?channel=${slug}&parent=localhost`,
    channelUrl: `${base}/${slug}`,
    ...extra,
  };
}

/** A YouTube channel record with its embedded player's address. */
export function youtubeChannel(slug, { viewers = 10, ...extra } = {}) {
  return {
    key: `youtube:${slug}`,
    platform: "youtube",
    slug,
    displayName: slug,
    title: `${slug} ao vivo`,
    viewers,
    avatar: `https://yt3.ggpht.com/${slug}.png`,
    thumbnail: `https://i.ytimg.com/vi/${slug}/hqdefault.jpg`,
    embedUrl: `https://www.youtube.com/embed/live-${slug}`,
    channelUrl: `https://www.youtube.com/@${slug}`,
    ...extra,
  };
}

/** A whole snapshot around the channels; the counters default to what the list says. */
export function liveSnapshot(channels, { totalOnline = channels.length + 1, liveCount = channels.length } = {}) {
  return { ts: Date.now(), source: "fake", totalOnline, liveCount, channels };
}
