// The shared stores' id sets as objects that stay the same until the set changes, so the frame
// loop's memoised options (createFrameSelectionOptions) rebuild nothing on a frame without a
// change. Each follows the page's hub handles across a reset.

import { computed } from '@preact/signals';
import { hubIdSet, hubKeysGeneration } from '../../platform/hub_keys';

function idSet(key: string) {
  return computed<ReadonlySet<number>>(() => {
    void hubKeysGeneration.value;
    return new Set(hubIdSet(key));
  });
}

/** Everything hidden in the hidden store, hidden-by-default elements included. */
export const hiddenIdSet = idSet('hidden.ids');
export const xrayIdSet = idSet('transparent.ids');
export const focusIdSet = idSet('focus.ids');
