// The two tool toggles of the top strip. Markup is the hub's markup document (its `enabled`
// flag); measuring is the renderer's navigation mode, which the renderer publishes itself, so the
// toggle asks the renderer for the mode instead of writing the key.

import { hubValue } from '../hub_keys';
import { invoke } from '../ipc';

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function markupOn(): boolean {
  const doc = hubValue<unknown>('markup').value;
  return isRecord(doc) && doc.enabled === true;
}

export function measuringOn(): boolean {
  const mode = hubValue<unknown>('native.navMode').value;
  return typeof mode === 'string' && mode.startsWith('measure');
}

export function setMarkup(on: boolean): void {
  const key = hubValue<unknown>('markup');
  const doc = isRecord(key.value) ? key.value : {};
  key.value = { ...doc, enabled: on };
}

export function setMeasuring(on: boolean): void {
  invoke('native_spike_tool', { action: on ? 'measure' : 'select' }).catch((err: unknown) =>
    console.warn('[native-layout] tool command failed', err),
  );
}
