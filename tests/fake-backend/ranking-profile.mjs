// The fake backend's ranking, statistics and password change. Statistics are kept per member; the
// ranking is worked out from them the way the real backend does it: every member with app hours, most
// hours first, each member's position as `myRank`. The password change checks the current password and
// really replaces it, so the member signs in with the new one afterwards.
const MIN_PASSWORD = 6;
const ZERO = { onlineHours: 0, streamedHours: 0, livesWatched: 0, swapsCompleted: 0 };

/** `members()` gives the server's member table (e-mail -> { password, user }). */
export function rankingProfile(members) {
  let stats = new Map(); // sub -> statistics
  let entries = new Map(); // sub -> extra ranking fields: avatar, channels, kickSlug, kickAvatar

  const memberBySub = (sub) => {
    for (const m of members().values()) if (m.user.sub === sub) return m;
    return null;
  };

  const ranking = () =>
    [...stats.entries()]
      .filter(([sub, s]) => memberBySub(sub) && s.onlineHours > 0)
      .sort((a, b) => b[1].onlineHours - a[1].onlineHours)
      .map(([sub, s], i) => ({ id: sub, rank: i + 1, name: memberBySub(sub).user.name, onlineHours: s.onlineHours, ...entries.get(sub) }));

  const control = {
    /** A member's statistics; fields left out stay as they were (0 at first). */
    setStats(sub, values) {
      stats.set(String(sub), { ...(stats.get(String(sub)) ?? ZERO), ...values });
    },
    /** Fields a member's ranking entry carries besides the computed ones (pictures and channels). */
    setRankEntry(sub, fields) {
      entries.set(String(sub), fields);
    },
    passwordOf(email) {
      return members().get(email.toLowerCase())?.password ?? null;
    },
  };

  return {
    control,
    controlOps: {
      stats: (b) => control.setStats(b.sub, b.stats ?? {}),
      "rank-entry": (b) => control.setRankEntry(b.sub, b.fields ?? {}),
    },
    reset() {
      stats = new Map();
      entries = new Map();
    },
    /** Answers the request when it is one of these routes; `body` is the parsed JSON body. */
    route(method, path, body, user, reply) {
      if (method === "GET" && path === "/api/ranking") {
        const top = ranking();
        const mine = top.find((e) => e.id === user.sub);
        reply(200, { top, myRank: mine ? mine.rank : 0 });
        return true;
      }
      if (method === "GET" && path === "/api/me/stats") {
        reply(200, stats.get(user.sub) ?? ZERO);
        return true;
      }
      if (method === "POST" && path === "/api/me/password") {
        const m = memberBySub(user.sub);
        if (!m || body.currentPassword !== m.password) reply(400, { error: "senha atual incorreta" });
        else if (typeof body.newPassword !== "string" || body.newPassword.length < MIN_PASSWORD)
          reply(400, { error: "a nova senha precisa ter no mínimo 6 caracteres" });
        else {
          m.password = body.newPassword;
          reply(200, { ok: true });
        }
        return true;
      }
      return false;
    },
  };
}
