// Sorting a node's children by name, class or Tag, in natural number order. The choice is kept
// in local storage; the keys are cached per (key, element).

import type { TreeNode } from './tree_types';

export type SortKey = 'default' | 'name' | 'tag' | 'type';
export type SortDir = 'asc' | 'desc';
export interface TreeSort {
  key: SortKey;
  dir: SortDir;
}

export const SORT_STORAGE_KEY = 'norvel:tree-sort';
export const STICKY_STORAGE_KEY = 'norvel:tree-sticky-enabled';
export const DEFAULT_SORT: TreeSort = { key: 'default', dir: 'asc' };
const KEYS: readonly SortKey[] = ['default', 'name', 'tag', 'type'];

/** The stored sort; anything else reads as default, ascending. */
export function readSort(): TreeSort {
  try {
    const v: unknown = JSON.parse(window.localStorage.getItem(SORT_STORAGE_KEY) ?? 'null');
    if (typeof v !== 'object' || v === null) return DEFAULT_SORT;
    const r = v as Record<string, unknown>;
    if (!KEYS.includes(r.key as SortKey) || (r.dir !== 'asc' && r.dir !== 'desc'))
      return DEFAULT_SORT;
    return { key: r.key as SortKey, dir: r.dir };
  } catch {
    return DEFAULT_SORT;
  }
}

export function writeSort(sort: TreeSort): void {
  try {
    window.localStorage.setItem(SORT_STORAGE_KEY, JSON.stringify(sort));
  } catch {
    // Kept for this run only.
  }
}

/** The pinned-hierarchy switch: on unless the stored text is "false". */
export function readSticky(): boolean {
  try {
    return window.localStorage.getItem(STICKY_STORAGE_KEY) !== 'false';
  } catch {
    return true;
  }
}

export function writeSticky(on: boolean): void {
  try {
    window.localStorage.setItem(STICKY_STORAGE_KEY, on ? 'true' : 'false');
  } catch {
    // Kept for this run only.
  }
}

const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'variant' });

/** Natural order: "Wall 2" before "Wall 10". */
export function naturalCompare(a: string, b: string): number {
  return collator.compare(a, b);
}

/** Sort keys, cached per (key, element); cleared when the data under them changes. */
export class SortKeyCache {
  private readonly cache = new Map<string, string>();

  constructor(private readonly tagOf: (gid: number) => string) {}

  clear(): void {
    this.cache.clear();
  }

  get(key: SortKey, node: TreeNode): string {
    const id = node.elementId ?? node.id;
    const cacheKey = `${key}:${id}:${node.label}:${node.kind}`;
    let v = this.cache.get(cacheKey);
    if (v === undefined) {
      const raw =
        key === 'type'
          ? node.kind
          : key === 'tag'
            ? node.elementId === undefined
              ? ''
              : this.tagOf(node.elementId)
            : node.label;
      v = raw.toLowerCase();
      this.cache.set(cacheKey, v);
    }
    return v;
  }
}

/** True when a node's children may be reordered: two or more, all non-spatial elements. */
export function sortable(children: readonly TreeNode[]): boolean {
  return (
    children.length >= 2 &&
    children.every((c) => c.elementId !== undefined && c.spatial !== true && c.kind !== 'Group')
  );
}

/** The children in display order. */
export function sortChildren(
  children: readonly TreeNode[],
  sort: TreeSort,
  keys: SortKeyCache,
): readonly TreeNode[] {
  if (sort.key === 'default' || !sortable(children)) return children;
  const sign = sort.dir === 'desc' ? -1 : 1;
  return [...children].sort(
    (a, b) => sign * naturalCompare(keys.get(sort.key, a), keys.get(sort.key, b)),
  );
}
