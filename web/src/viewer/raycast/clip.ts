// The active cut of the view as half-spaces. A section plane keeps the side where n·p ≤ distance
// (flipped planes keep the other side); an enabled clip box keeps its inside. Elements exempt from
// sectioning still honour the box, so a cut storey can show its stair whole inside the box.

import type { ClipBoxOption, ClipPlane } from '../types';
import type { Vec3 } from '../math/vec3';

/** A half-space: points with n·p − limit ≤ tolerance are kept. */
export interface HalfSpace {
  n: Vec3;
  limit: number;
}

/** What the renderer hands to every cast: its primary section plane (absent when off), extra
 * planes, the clip box and the elements that ignore the planes. */
export interface ClipState {
  sectionPlane?: ClipPlane | null;
  extraPlanes?: readonly ClipPlane[];
  clipBox?: ClipBoxOption | null;
  sectionExcludedIds?: ReadonlySet<number>;
}

function planeHalfSpace(p: ClipPlane): HalfSpace {
  const s = p.flipped ? -1 : 1;
  return { n: [p.normal[0] * s, p.normal[1] * s, p.normal[2] * s], limit: p.distance * s };
}

function boxHalfSpaces(box: ClipBoxOption): HalfSpace[] {
  const out: HalfSpace[] = [];
  for (let k = 0; k < 3; k++) {
    const n: [number, number, number] = [0, 0, 0];
    n[k] = 1;
    out.push({ n: [...n], limit: box.max[k]! });
    n[k] = -1;
    out.push({ n: [...n], limit: -box.min[k]! });
  }
  return out;
}

/** Resolves a clip state once per cast: the half-spaces that apply to each element. */
export class ClipResolver {
  private readonly box: HalfSpace[];
  private readonly all: HalfSpace[];
  private readonly excluded: ReadonlySet<number> | undefined;
  private readonly keyAll: string;
  private readonly keyBox: string;

  constructor(state: ClipState | null | undefined) {
    const planes: HalfSpace[] = [];
    if (state?.sectionPlane) planes.push(planeHalfSpace(state.sectionPlane));
    for (const p of state?.extraPlanes ?? []) planes.push(planeHalfSpace(p));
    this.box = state?.clipBox?.enabled ? boxHalfSpaces(state.clipBox) : [];
    this.all = [...planes, ...this.box];
    this.excluded = state?.sectionExcludedIds;
    this.keyAll = planesKey(this.all);
    this.keyBox = planesKey(this.box);
  }

  /** True when nothing is cut anywhere. */
  get empty(): boolean {
    return this.all.length === 0;
  }

  /** The half-spaces that cut this element. */
  forEntity(expressId: number): readonly HalfSpace[] {
    return this.excluded?.has(expressId) ? this.box : this.all;
  }

  /** The planes key of what cuts this element ("" when nothing does). */
  keyFor(expressId: number): string {
    return this.excluded?.has(expressId) ? this.keyBox : this.keyAll;
  }

  keeps(expressId: number, x: number, y: number, z: number, tolerance = 0): boolean {
    return keptBy(this.forEntity(expressId), x, y, z, tolerance);
  }
}

export function keptBy(
  spaces: readonly HalfSpace[],
  x: number,
  y: number,
  z: number,
  tolerance: number,
): boolean {
  for (const h of spaces) {
    if (h.n[0] * x + h.n[1] * y + h.n[2] * z - h.limit > tolerance) return false;
  }
  return true;
}

/** Each plane as "nx,ny,nz,limit", joined with ";". */
export function planesKey(spaces: readonly HalfSpace[]): string {
  return spaces.map((h) => `${h.n[0]},${h.n[1]},${h.n[2]},${h.limit}`).join(';');
}

/** The clip state of a resolved cut: a section plane that keeps (n·p − distance) × side ≤ 0 and a
 * clip box, each null when off (the shape the section and clip-box stores give). */
export function clipStateOf(
  plane: { normal: Vec3; distance: number; side: 1 | -1 } | null,
  box: { min: Vec3; max: Vec3 } | null,
  sectionExcludedIds?: ReadonlySet<number>,
): ClipState {
  const state: ClipState = {
    sectionPlane: plane && {
      normal: plane.normal,
      distance: plane.distance,
      flipped: plane.side < 0,
    },
    clipBox: box && { enabled: true, min: box.min, max: box.max },
  };
  if (sectionExcludedIds) state.sectionExcludedIds = sectionExcludedIds;
  return state;
}
