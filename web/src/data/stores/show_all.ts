// "Show all": every element the user took out of view comes back, whether it was hidden or left
// outside an isolation (the canvas's, the tree's or the filter panel's). What a load hides by
// default (openings, spaces) stays hidden. The canvas tool bar, the native layout's tool strip
// and the shortcut all run this one rule, so the views never disagree about what it shows.

import { hiddenStore } from './hidden';
import { isolationStore } from './isolation';

export function showAll(): void {
  hiddenStore.showAll();
  isolationStore.clear();
}
