// The two tool toggles of the top strip. Markup is the hub's markup document (its `enabled`
// flag); measuring is the renderer's navigation mode, which the renderer publishes itself, so the
// toggle asks the renderer for the mode instead of writing the key.

import { hubValue } from '../../platform/hub_keys';
import { hasBridge, invoke } from '../../platform/ipc';
import { sharedState } from '../../platform/shared_state';

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// Whether markup or measuring is on is the tool state's own reading, which the tool windows share.
export { markupOn, measuring as measuringOn } from '../tools/tool_state';

/**
 * Switches markup in the hub's markup document. The document also holds the user's shapes, so the
 * switch waits for the hub's copy: a write made before it arrived would replace the shapes.
 */
export function setMarkup(on: boolean): void {
  const write = (): void => {
    const key = hubValue<unknown>('markup');
    const doc = isRecord(key.value) ? key.value : {};
    key.value = { ...doc, enabled: on };
  };
  if (hasBridge()) sharedState.whenReady(write);
  else write();
}

/**
 * Measuring needs precise mode, so switching it on turns precise mode on first; switching it off
 * leaves precise mode as the user chose it, and so does closing the measuring window.
 */
export function setMeasuring(on: boolean): void {
  if (on) hubValue<unknown>('precise').value = true;
  invoke('native_spike_tool', { action: on ? 'measure' : 'select' }).catch((err: unknown) =>
    console.warn('[native-layout] tool command failed', err),
  );
}
