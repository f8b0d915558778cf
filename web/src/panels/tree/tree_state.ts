// The tree's UI state for the life of the web view: search text, view, sort and the pinned
// hierarchy switch (sort and pinning also across runs, in local storage).

import { signal } from '@preact/signals';
import { readSort, readSticky, writeSort, writeSticky, type TreeSort } from './sort';
import type { GroupMode } from './tree_types';

export const treeSearchText = signal('');
export const treeGroupMode = signal<GroupMode>('spatial');
export const treeSort = signal<TreeSort>(readSort());
export const treeSticky = signal<boolean>(readSticky());

export function setTreeSort(sort: TreeSort): void {
  treeSort.value = sort;
  writeSort(sort);
}

export function setTreeSticky(on: boolean): void {
  treeSticky.value = on;
  writeSticky(on);
}

/** Back to the start state (a page torn down). */
export function resetTreeState(): void {
  treeSearchText.value = '';
  treeGroupMode.value = 'spatial';
  treeSort.value = readSort();
  treeSticky.value = readSticky();
}
