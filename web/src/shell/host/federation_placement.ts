// Where each model sits in the shared scene. Every model's geometry is relative to its own origin
// shift; the models are translated so that they meet in the frame of one reference model.

import type { CoordinateInfo, Point3 } from '../../viewer/types';
import type { Vec3 } from '../../viewer/math/vec3';

export interface PlacedModel {
  modelIndex: number;
  /** Null until the model's geometry load reported its frame. */
  info: CoordinateInfo | null;
  /** The geometry load finished. */
  complete: boolean;
}

function nonZero(p: Point3 | undefined): p is Point3 {
  return !!p && (p.x !== 0 || p.y !== 0 || p.z !== 0);
}

/** The model's frame origin in the page's Y-up frame: its origin shift plus the web engine's
 * relative-to-centre offset (Z-up) turned Y-up. */
export function frameOrigin(info: CoordinateInfo): Vec3 {
  const s = info.originShift;
  const rtc = info.rtcOffset;
  if (!nonZero(rtc)) return [s.x, s.y, s.z];
  return [s.x + rtc.x, s.y + rtc.z, s.z - rtc.y];
}

/** The reference frame: the earliest model (in the given order) that carries a relative-to-centre
 * offset, else the earliest model; only completed loads count while there are any. */
export function referenceInfo(models: readonly PlacedModel[]): CoordinateInfo | null {
  const framed = models.filter((m) => m.info !== null);
  const completed = framed.filter((m) => m.complete);
  const pool = completed.length > 0 ? completed : framed;
  const withRtc = pool.find((m) => nonZero(m.info!.rtcOffset));
  return (withRtc ?? pool[0])?.info ?? null;
}

/** The translation of each framed model: its frame origin minus the reference origin. */
export function federationTranslations(models: readonly PlacedModel[]): Map<number, Vec3> {
  const out = new Map<number, Vec3>();
  const reference = referenceInfo(models);
  if (!reference) return out;
  const [rx, ry, rz] = frameOrigin(reference);
  for (const m of models) {
    if (!m.info) continue;
    const [x, y, z] = frameOrigin(m.info);
    out.set(m.modelIndex, [x - rx, y - ry, z - rz]);
  }
  return out;
}
