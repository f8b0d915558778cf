// A federation setup reopened in the page. A page cannot read a saved path from the disk, so the
// setup's models are found among the files the user gives it, by name and then by the last part
// of the saved path (setups saved under Windows use backslashes). What is not given is listed,
// never fetched. The saved placement is the desktop's: about the world axes, X then Y then Z,
// then the translation times the length unit, in the file's Z-up frame.

import {
  changedSetupModels,
  matchSetupFiles,
  parseFederationSetup,
  type FederationSetup,
  type SetupMatch,
  type SetupMatching,
  type SetupModel,
  type SuppliedFile,
  type Transform,
} from '../../panels/federation/setup';
import type { Mat4 } from '../../viewer/math/mat4';
import type { Vec3 } from '../../viewer/math/vec3';

export const NOT_JSON = 'not valid JSON: ';
export const NOT_A_SETUP = 'not an quovix.federation-setup file';

export type SetupRead = { ok: true; setup: FederationSetup } | { ok: false; error: string };

/** The setup in a file's text, or why it is none. */
export function readSetupText(text: string): SetupRead {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (err) {
    return { ok: false, error: NOT_JSON + (err instanceof Error ? err.message : String(err)) };
  }
  const setup = parseFederationSetup(value);
  return setup ? { ok: true, setup } : { ok: false, error: NOT_A_SETUP };
}

/** The last part of a saved path, split at "/" and "\". */
export function savedFileName(path: string): string {
  const parts = path.split(/[\\/]/u);
  return parts[parts.length - 1] ?? '';
}

/**
 * The given files matched to the setup's models, in setup order: by the model's (or first
 * layer's) name first; a model still without a file then takes one named like the last part of
 * its saved path.
 */
export function matchGivenFiles<F extends SuppliedFile>(
  setup: FederationSetup,
  files: readonly F[],
): SetupMatching<F> {
  const first = matchSetupFiles(setup, files);
  // Each renamed copy stands for the model it was made from.
  const original = new Map<SetupModel, SetupModel>();
  for (const slot of first.missing) {
    if (slot.layers?.length || slot.path === null) continue;
    const name = savedFileName(slot.path);
    if (name !== '' && name !== slot.name) original.set({ ...slot, name }, slot);
  }
  if (original.size === 0) return first;
  const second = matchSetupFiles({ ...setup, models: [...original.keys()] }, first.extra);
  const found = new Map<SetupModel, SetupMatch<F>>();
  for (const m of first.matched) found.set(m.slot, m);
  for (const m of second.matched)
    found.set(original.get(m.slot)!, { ...m, slot: original.get(m.slot)! });
  return {
    matched: setup.models.flatMap((slot) => {
      const m = found.get(slot);
      return m ? [m] : [];
    }),
    missing: setup.models.filter((slot) => !found.has(slot)),
    extra: second.extra,
  };
}

/** What the restore tells the user once it is done. */
export interface RestoreSummary {
  restored: number;
  notSupplied: string[];
  different: string[];
  ignored: string[];
}

/** The summary of a restore: models and layers not given, changed files, unused files. */
export function restoreSummary<F extends SuppliedFile>(
  matching: {
    matched: readonly SetupMatch<F>[];
    missing: readonly SetupModel[];
    extra: readonly F[];
  },
  opened: readonly SetupMatch<F>[],
  contentKeys: ReadonlyMap<string, string>,
): RestoreSummary {
  return {
    restored: opened.length,
    notSupplied: [
      ...matching.missing.map((slot) => slot.name),
      ...matching.matched.flatMap((m) => m.missingLayers),
    ],
    different: changedSetupModels(opened, contentKeys),
    ignored: matching.extra.map((file) => file.name),
  };
}

const RADIANS = Math.PI / 180;

/** A saved placement in the page: a pure rotation and the translation added after it. */
export interface PagePlacement {
  /** Column-major, Y-up, no translation of its own. */
  rotation: Mat4;
  translation: Vec3;
}

/**
 * A saved placement in the page frame (Y-up) for a model whose own origin lies at `origin`: the
 * model's points are relative to that origin, while the saved rotation turns the world about its
 * own origin, as the desktop does. The renderer places a point at rotation · p + translation.
 */
export function savedPagePlacement(t: Transform, origin: Vec3): PagePlacement {
  const cx = Math.cos(t.rx * RADIANS);
  const sx = Math.sin(t.rx * RADIANS);
  const cy = Math.cos(t.ry * RADIANS);
  const sy = Math.sin(t.ry * RADIANS);
  const cz = Math.cos(t.rz * RADIANS);
  const sz = Math.sin(t.rz * RADIANS);
  const s = t.lengthUnitScale ?? 1;
  // Rz · Ry · Rx in the file's Z-up frame, row by row.
  const z = [
    [cy * cz, sx * sy * cz - cx * sz, cx * sy * cz + sx * sz],
    [cy * sz, sx * sy * sz + cx * cz, cx * sy * sz - sx * cz],
    [-sy, sx * cy, cx * cy],
  ];
  // The page's axes are the file's (x, z, −y): page axis i is file axis AXIS[i] with SIGN[i].
  const AXIS = [0, 2, 1];
  const SIGN = [1, 1, -1];
  const r = (row: number, col: number): number =>
    SIGN[row]! * SIGN[col]! * z[AXIS[row]!]![AXIS[col]!]!;
  const move = [s * t.tx, s * t.tz, -s * t.ty];
  const rotation = new Float64Array(16);
  for (let col = 0; col < 3; col++)
    for (let row = 0; row < 3; row++) rotation[col * 4 + row] = r(row, col);
  rotation[15] = 1;
  const shift = (row: number): number =>
    r(row, 0) * origin[0] +
    r(row, 1) * origin[1] +
    r(row, 2) * origin[2] -
    origin[row]! +
    move[row]!;
  return { rotation, translation: [shift(0), shift(1), shift(2)] };
}

/** A setup's member as the desktop found it on this machine, its layers' files too. */
export interface FoundMember {
  path: string;
  name: string;
  layers: { id: string; path: string; name: string; enabled: boolean }[];
}

/** What the desktop found of a setup it read by path: the members it found, the names it did not. */
export interface FoundSetup {
  models: FoundMember[];
  missing: string[];
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function foundLayer(value: unknown): FoundMember['layers'][number] | null {
  if (!isRecord(value)) return null;
  const { id, path, name, enabled } = value;
  if (typeof id !== 'string' || typeof path !== 'string' || typeof name !== 'string') return null;
  return { id, path, name, enabled: enabled !== false };
}

/**
 * The desktop's answer to reading a setup by path, or null when it is not one: every member
 * needs the path of a file and a name, every layer an id, a path and a name.
 */
export function readFoundSetup(value: unknown): FoundSetup | null {
  if (!isRecord(value) || !Array.isArray(value.models)) return null;
  const models: FoundMember[] = [];
  for (const m of value.models) {
    if (!isRecord(m) || typeof m.path !== 'string' || m.path === '' || typeof m.name !== 'string')
      return null;
    const layers = Array.isArray(m.layers) ? m.layers.map(foundLayer) : [];
    if (layers.some((l) => l === null)) return null;
    models.push({ path: m.path, name: m.name, layers: layers as FoundMember['layers'] });
  }
  const names = (v: unknown): string[] =>
    Array.isArray(v) ? v.filter((n): n is string => typeof n === 'string') : [];
  return { models, missing: names(value.missing) };
}

/** A found member with the setup's model it stands for. */
export interface FoundMatch {
  slot: SetupModel;
  member: FoundMember;
}

/**
 * Pairs the found members with the setup's models: each member with the first model of its name
 * not paired yet, in setup order. Models left without a member were found nowhere (or named no
 * file) and are listed as not given.
 */
export function pairFoundMembers(
  setup: FederationSetup,
  found: readonly FoundMember[],
): { matched: FoundMatch[]; missing: SetupModel[] } {
  const free = [...setup.models];
  const paired = new Map<SetupModel, FoundMember>();
  for (const member of found) {
    const at = free.findIndex((slot) => slot.name === member.name);
    if (at < 0) continue;
    paired.set(free.splice(at, 1)[0]!, member);
  }
  return {
    matched: setup.models.flatMap((slot) => {
      const member = paired.get(slot);
      return member ? [{ slot, member }] : [];
    }),
    missing: setup.models.filter((slot) => !paired.has(slot)),
  };
}
