// The loader's eight step stages and how far along each one sits. The weights are the share of a
// typical load that each step takes, so the stage shown follows the progress percentage.

export const STAGE_WEIGHTS = [180, 380, 620, 420, 780, 420, 310, 160] as const;

export const STAGE_KEYS = STAGE_WEIGHTS.map((_, i) => `loader.stage${i}`);

const TOTAL = STAGE_WEIGHTS.reduce((a, b) => a + b, 0);

/** The stage the loader shows: the weights laid end to end over 0..100, the one the progress
 * falls in (the last from 100 % on). */
export function stageIndex(progressPercent: number): number {
  let cumulative = 0;
  for (let i = 0; i < STAGE_WEIGHTS.length; i++) {
    cumulative += STAGE_WEIGHTS[i]!;
    if ((cumulative / TOTAL) * 100 > progressPercent) return i;
  }
  return STAGE_WEIGHTS.length - 1;
}
