// The list the panel shows: the view's nodes flattened depth-first through expanded nodes (only
// the kept ones while searching), and the pinned ancestors of the first visible row.

import { sortChildren, type SortKeyCache, type TreeSort } from './sort';
import { DEPTH_NOTICE, type TreeNode } from './tree_types';

export const ROW_HEIGHT = 32;
export const OVERSCAN = 8;
export const ASSUMED_VIEWPORT = 600;
export const MAX_PINNED = 5;

export interface Row {
  node: TreeNode;
  depth: number;
  /** Index of the parent row; −1 at the top. */
  parent: number;
  /** How many children the parent has (1: an only child). */
  siblings: number;
  /** The model the row belongs to (its File row's model id). */
  modelId: string | null;
}

export interface FlattenOptions {
  expanded: ReadonlySet<string>;
  /** While searching: the node ids to show; children show only below kept nodes. */
  keep?: ReadonlySet<string> | null;
  sort?: TreeSort;
  keys?: SortKeyCache;
}

/** Visible rows of a view; the root itself is not shown. */
export function flattenRows(root: TreeNode, options: FlattenOptions): Row[] {
  const rows: Row[] = [];
  const ids = options.keep ?? null;
  // While searching, a node shows when it is kept or holds a kept node (a tag over kept files).
  const memo = new Map<TreeNode, boolean>();
  const kept = (node: TreeNode): boolean => {
    let v = memo.get(node);
    if (v === undefined) {
      // The depth notice shows under an open node while searching too.
      v = node.kind === DEPTH_NOTICE || ids!.has(node.id) || (node.children ?? []).some(kept);
      memo.set(node, v);
    }
    return v;
  };
  const keep = ids ? { has: (node: TreeNode) => kept(node) } : null;
  const order = (children: readonly TreeNode[]) =>
    options.sort && options.keys ? sortChildren(children, options.sort, options.keys) : children;
  const walk = (
    children: readonly TreeNode[],
    depth: number,
    parent: number,
    modelId: string | null,
  ) => {
    const shown = keep ? children.filter((c) => keep.has(c)) : children;
    for (const node of order(shown)) {
      const index = rows.length;
      const model = node.modelId ?? modelId;
      rows.push({ node, depth, parent, siblings: children.length, modelId: model });
      const kids = node.children;
      if (!kids || kids.length === 0) continue;
      const open = keep ? kids.some((c) => keep.has(c)) : options.expanded.has(node.id);
      if (open) walk(kids, depth + 1, index, model);
    }
  };
  walk(root.children ?? [], 0, -1, null);
  return rows;
}

/** Row indices to render for a scroll position: the rows in view and 8 on either side. */
export function windowOf(
  total: number,
  scrollTop: number,
  viewport: number,
): { start: number; end: number } {
  const first = Math.floor(Math.max(0, scrollTop) / ROW_HEIGHT);
  const visible = Math.ceil(viewport / ROW_HEIGHT);
  return {
    start: Math.max(0, first - OVERSCAN),
    end: Math.min(total, first + visible + OVERSCAN),
  };
}

/** The rows from the top down to the parent of row `index`. */
export function ancestorsOf(rows: readonly Row[], index: number): number[] {
  const out: number[] = [];
  let p = rows[index]?.parent ?? -1;
  while (p >= 0) {
    out.push(p);
    p = rows[p]!.parent;
  }
  return out.reverse();
}

export interface PinnedEntry {
  index: number;
  /** File entries: the folded run of lone project, site and building rows below. */
  crumbs: number[];
}

const FOLDABLE = new Set(['IFCPROJECT', 'IFCSITE', 'IFCBUILDING']);

/**
 * The pinned entries above the list for a scroll position: the ancestors of the first row not
 * hidden under them, recomputed until the count settles (at most 6 times). A run of lone project,
 * site and building rows right below a File folds into the File's breadcrumb; at most 5 entries
 * stay, the File always first.
 */
export function pinnedEntries(
  rows: readonly Row[],
  scrollTop: number,
  onlyOfClass: (row: Row) => boolean,
): PinnedEntry[] {
  if (rows.length === 0) return [];
  let entries: PinnedEntry[] = [];
  let count = 0;
  for (let pass = 0; pass < 6; pass++) {
    const first = Math.min(rows.length - 1, Math.floor(scrollTop / ROW_HEIGHT) + count);
    entries = fold(rows, ancestorsOf(rows, first), onlyOfClass);
    if (entries.length === count) break;
    count = entries.length;
  }
  return entries;
}

function fold(
  rows: readonly Row[],
  chain: number[],
  onlyOfClass: (row: Row) => boolean,
): PinnedEntry[] {
  const out: PinnedEntry[] = [];
  for (let i = 0; i < chain.length; i++) {
    const index = chain[i]!;
    const row = rows[index]!;
    const entry: PinnedEntry = { index, crumbs: [] };
    out.push(entry);
    if (row.node.kind !== 'File') continue;
    while (i + 1 < chain.length) {
      const next = rows[chain[i + 1]!]!;
      if (!FOLDABLE.has(next.node.kind.toUpperCase()) || next.siblings !== 1 || !onlyOfClass(next))
        break;
      entry.crumbs.push(chain[i + 1]!);
      i += 1;
    }
  }
  if (out.length <= MAX_PINNED) return out;
  const file = out.findIndex((e) => rows[e.index]!.node.kind === 'File');
  if (file < 0) return out.slice(out.length - MAX_PINNED);
  return [out[file]!, ...out.slice(out.length - (MAX_PINNED - 1))];
}
