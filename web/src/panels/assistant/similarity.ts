// How close an asked property or quantity name is to one the models carry, so that a tool can
// use "NetVolume" when asked for "Volume" only when nothing else is as close.

function normalise(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]/g, '');
}

function words(text: string): string[] {
  return text
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .split(/[^A-Za-z0-9]+/)
    .filter((w) => w.length > 0)
    .map((w) => w.toLowerCase());
}

function levenshtein(a: string, b: string): number {
  let prev: number[] = Array.from({ length: b.length + 1 }, (_, i) => i);
  for (let i = 1; i <= a.length; i++) {
    const row: number[] = [i];
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      row[j] = Math.min((prev[j] ?? 0) + 1, (row[j - 1] ?? 0) + 1, (prev[j - 1] ?? 0) + cost);
    }
    prev = row;
  }
  return prev[b.length] ?? 0;
}

/** 0-100: equal 100; one inside the other 60-80 by their length ratio; else shared words or edits. */
export function nameSimilarity(asked: string, known: string): number {
  const a = normalise(asked);
  const k = normalise(known);
  if (a.length === 0 || k.length === 0) return 0;
  if (a === k) return 100;
  const shorter = Math.min(a.length, k.length);
  const longer = Math.max(a.length, k.length);
  if (a.includes(k) || k.includes(a)) return 60 + Math.round((20 * shorter) / longer);
  const wa = new Set(words(asked));
  const wk = new Set(words(known));
  let shared = 0;
  for (const w of wa) if (wk.has(w)) shared++;
  const wordScore = Math.round((50 * shared) / Math.max(wa.size, wk.size, 1));
  const s = 1 - levenshtein(a, k) / longer;
  const editScore = s >= 0.6 ? Math.round(50 * s) : 0;
  return Math.max(wordScore, editScore);
}

export interface ScoredName {
  name: string;
  score: number;
}

/** The best candidate counts only at 60 or more with no other name within 15 points of it. */
export function confidentName(candidates: readonly ScoredName[]): string | null {
  const sorted = [...candidates].sort((x, y) => y.score - x.score);
  const best = sorted[0];
  if (!best || best.score < 60) return null;
  const rival = sorted.find(
    (c) => normalise(c.name) !== normalise(best.name) && best.score - c.score <= 15,
  );
  return rival ? null : best.name;
}
