// The clash list as shown: touching clashes hidden on request, review statuses filtered out, and
// the chosen order.

import { penetration } from './run';
import type { ClashRecord, ReviewStatus, SortOrder } from './types';
import { SEVERITIES } from './types';

/** True for a touch, or a hard clash whose penetration is no deeper than numerical noise. */
export function isTouching(c: ClashRecord, depthFloor?: number): boolean {
  if (c.status === 'touch') return true;
  if (c.status !== 'hard') return false;
  let limit: number;
  if (depthFloor !== undefined) limit = depthFloor;
  else {
    let big = 0;
    for (const v of [...c.bounds.min, ...c.bounds.max]) big = Math.max(big, Math.abs(v));
    limit = big / 4_194_304;
  }
  return penetration(c) <= Math.max(1e-4, limit);
}

const byId = (a: ClashRecord, b: ClashRecord): number => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

export function sortVisible(list: ClashRecord[], order: SortOrder): ClashRecord[] {
  const rank = (c: ClashRecord) => SEVERITIES.indexOf(c.severity);
  switch (order) {
    case 'severity':
      return list.sort(
        (a, b) => rank(a) - rank(b) || penetration(b) - penetration(a) || byId(a, b),
      );
    case 'depth':
      return list.sort((a, b) => {
        const ha = a.status === 'hard' ? 0 : 1;
        const hb = b.status === 'hard' ? 0 : 1;
        return ha - hb || penetration(b) - penetration(a) || byId(a, b);
      });
    case 'distance':
      return list.sort((a, b) => a.distance - b.distance || byId(a, b));
  }
}

export function visibleClashes(
  clashes: readonly ClashRecord[],
  opts: {
    order: SortOrder;
    hideTouching: boolean;
    statuses: ReadonlySet<ReviewStatus>;
    reviewOf?: (c: ClashRecord) => ReviewStatus;
    depthFloor?: number;
  },
): ClashRecord[] {
  const reviewOf = opts.reviewOf ?? (() => 'open' as ReviewStatus);
  const out = clashes.filter(
    (c) => !(opts.hideTouching && isTouching(c, opts.depthFloor)) && opts.statuses.has(reviewOf(c)),
  );
  return sortVisible(out, opts.order);
}
