/** Up to two upper-case initials: one leading "@" dropped, words split at blanks, "_" and "-". */
export function initials(name: string | null | undefined): string {
  const n = name ? name : "?";
  const words = n.replace(/^@/, "").split(/[\s_-]+/).filter((w) => w !== "");
  return words
    .map((w) => Array.from(w)[0])
    .join("")
    .slice(0, 2)
    .toUpperCase();
}

export function avatarFontSize(size: number): number {
  return Math.round(size * 0.36);
}
