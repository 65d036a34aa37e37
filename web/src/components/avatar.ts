// Initials cut whole characters as the member sees them: an emoji, a flag or a letter with its accents
// is one character, never half of one.
const graphemes: (text: string) => string[] =
  typeof Intl !== "undefined" && "Segmenter" in Intl
    ? (() => {
        const seg = new Intl.Segmenter(undefined, { granularity: "grapheme" });
        return (text: string) => Array.from(seg.segment(text), (s) => s.segment);
      })()
    : (text: string) => Array.from(text);

/** Up to two upper-case initials: one leading "@" dropped, words split at blanks, "_" and "-". */
export function initials(name: string | null | undefined): string {
  const n = typeof name === "string" && name !== "" ? name : "?";
  const words = n.replace(/^@/, "").split(/[\s_-]+/).filter((w) => w !== "");
  return words
    .map((w) => graphemes(w)[0])
    .slice(0, 2)
    .join("")
    .toUpperCase();
}

export function avatarFontSize(size: number): number {
  return Math.round(size * 0.36);
}
