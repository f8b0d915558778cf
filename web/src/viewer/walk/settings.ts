// Walk and fly settings as every view shares them in hub key "walk" (the native renderer reads
// the same record). Whatever arrives — from another page, an older build or a typed-in number —
// is brought into range before use, and a change is stored already clamped, so a speed of 50 is
// stored as 20 and every reader sees the same value.

import { hubValue } from '../../platform/hub_keys';
import { sanitizeWalkSettings, type WalkSettings } from '../../platform/walk_record';

export {
  collides,
  defaultWalkSettings,
  sanitizeWalkSettings,
  uniqueTypes,
  WALK_LIMITS,
  WALK_PASS_THROUGH_DEFAULT,
  type WalkMode,
  type WalkSettings,
} from '../../platform/walk_record';

export const WALK_KEY = 'walk';
export const WALK_AVAILABLE_TYPES_KEY = 'walk.availableTypes';

/** Where the settings are kept; the page's hub handle by default, a plain holder in tests. */
export interface WalkSettingsSink {
  value: unknown;
}

export function hubWalkSink(): WalkSettingsSink {
  return hubValue<unknown>(WALK_KEY);
}

/** The settings, read through the sink and clamped. */
export function readWalkSettings(sink: WalkSettingsSink = hubWalkSink()): WalkSettings {
  return sanitizeWalkSettings(sink.value);
}

/**
 * Stores a change, clamped. The collision switch belongs to fly mode: in walk mode it is left as
 * it was, so going back to flying finds the user's choice again.
 */
export function updateWalkSettings(
  patch: Partial<WalkSettings>,
  sink: WalkSettingsSink = hubWalkSink(),
): WalkSettings {
  const current = sanitizeWalkSettings(sink.value);
  const merged: Record<string, unknown> = { ...current, ...patch };
  if ('collision' in patch && current.mode === 'walk' && patch.mode !== 'fly') {
    merged.collision = current.collision;
  }
  const next = sanitizeWalkSettings(merged);
  sink.value = next;
  return next;
}

/** Case-insensitive test of a type against the pass-through list. */
export function passThroughTest(
  types: readonly string[],
): (ifcType: string | undefined) => boolean {
  const set = new Set(types.map((t) => t.toUpperCase()));
  return (ifcType) => ifcType !== undefined && set.has(ifcType.toUpperCase());
}
