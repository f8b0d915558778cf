// The shared stores' id sets as objects that stay the same until the set changes, so the frame
// loop's memoised options (createFrameSelectionOptions) rebuild nothing on a frame without a
// change. Each follows the page's hub handles across a reset.

import { computed } from '@preact/signals';
import { hubIdSet, hubKeysGeneration } from '../../platform/hub_keys';

// Taken only when read: a view that follows a set through `trackIdSet` and reads it at frame
// time copies it once a frame, however many changes (chunks of a large hide) came in between.
function idSet(key: string) {
  return computed<ReadonlySet<number>>(() => {
    void hubKeysGeneration.value;
    return hubIdSet(key).snapshot();
  });
}

/** Subscribes the running effect to every change of the set (and to a reset), copying nothing. */
export function trackIdSet(key: string): void {
  void hubKeysGeneration.value;
  void hubIdSet(key).changes;
}

/** Everything hidden in the hidden store, hidden-by-default elements included. */
export const hiddenIdSet = idSet('hidden.ids');
export const xrayIdSet = idSet('transparent.ids');
export const focusIdSet = idSet('focus.ids');
