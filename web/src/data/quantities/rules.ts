// Which base quantities each class gets and how they come from the measured mesh. Y is up; the
// values are SI (metres, square metres, cubic metres); only finite positive values are kept.

import { QuantityType } from '../model_store';
import {
  areaFacing,
  dot,
  extentAlong,
  faceExtentAlong,
  facesFacing,
  largestFaceGroup,
  principalDirection,
  projectedArea,
  type Measured,
  type Vec3,
} from './measure';

export interface QtoValue {
  name: string;
  value: number;
  /** One of `QuantityType`. */
  type: number;
}

export interface QtoRule {
  set: string;
  values(m: Measured, schema: string): QtoValue[];
}

const UP: Vec3 = [0, 1, 0];
const DOWN: Vec3 = [0, -1, 0];
const L = QuantityType.Length;
const A = QuantityType.Area;
const V = QuantityType.Volume;

const is4x3 = (schema: string): boolean => schema.toUpperCase().startsWith('IFC4X3');
const height = (m: Measured): number => extentAlong(m, UP);
const closedVolume = (m: Measured): number | null =>
  m.closed && m.volume !== null && m.volume > 0 ? m.volume : null;

function wall(m: Measured, schema: string): QtoValue[] {
  const out: QtoValue[] = [{ name: 'Height', value: height(m), type: L }];
  const volume = closedVolume(m);
  const side = largestFaceGroup(m, (n) => Math.abs(n[1]) < 0.1);
  if (volume === null || !side) {
    out.push({ name: 'Length', value: extentAlong(m, principalDirection(m, true)), type: L });
    return out;
  }
  // Across the wall: the side's normal made horizontal; along it: perpendicular to that.
  const hl = Math.hypot(side.dir[0], side.dir[2]);
  const across: Vec3 = [side.dir[0] / hl, 0, side.dir[2] / hl];
  const along: Vec3 = [-across[2], 0, across[0]];
  const back: Vec3 = [-across[0], 0, -across[2]];
  const front = facesFacing(m, across);
  const rear = facesFacing(m, back);
  const sideArea = (projectedArea(m, front, along, UP) + projectedArea(m, rear, along, UP)) / 2;
  out.push(
    {
      name: 'Length',
      value: (faceExtentAlong(m, front, along) + faceExtentAlong(m, rear, along)) / 2,
      type: L,
    },
    { name: 'NetSideArea', value: sideArea, type: A },
    { name: 'Width', value: extentAlong(m, across), type: L },
    { name: 'NetVolume', value: volume, type: V },
    {
      name: is4x3(schema) ? 'NetFootPrintArea' : 'NetFootprintArea',
      value: projectedArea(m, facesFacing(m, DOWN), along, across),
      type: A,
    },
  );
  return out;
}

function slab(m: Measured, schema: string): QtoValue[] {
  const volume = closedVolume(m);
  if (volume === null) return [];
  const out: QtoValue[] = [{ name: 'NetVolume', value: volume, type: V }];
  const top = largestFaceGroup(m);
  if (top && dot(top.dir, UP) >= 0.9) {
    out.push(
      { name: 'NetArea', value: top.area, type: A },
      { name: is4x3(schema) ? 'Depth' : 'Width', value: volume / top.area, type: L },
    );
  }
  return out;
}

function linear(m: Measured): QtoValue[] {
  const length = extentAlong(m, principalDirection(m));
  const out: QtoValue[] = [{ name: 'Length', value: length, type: L }];
  const volume = closedVolume(m);
  if (volume === null) return out;
  const section = volume / length;
  out.push(
    { name: 'NetVolume', value: volume, type: V },
    { name: 'CrossSectionArea', value: section, type: A },
    { name: 'NetSurfaceArea', value: m.area, type: A },
    { name: 'OuterSurfaceArea', value: m.area - 2 * section, type: A },
  );
  return out;
}

function plate(m: Measured): QtoValue[] {
  const volume = closedVolume(m);
  const face = largestFaceGroup(m);
  if (volume === null || !face) return [];
  return [
    { name: 'NetArea', value: face.area, type: A },
    { name: 'Width', value: volume / face.area, type: L },
    { name: 'NetVolume', value: volume, type: V },
  ];
}

function covering(m: Measured): QtoValue[] {
  return plate(m).filter((v) => v.name !== 'NetVolume');
}

function horizontalAxes(m: Measured): { along: Vec3; across: Vec3 } {
  const along = principalDirection(m, true);
  const hl = Math.hypot(along[0], along[2]) || 1;
  const a: Vec3 = [along[0] / hl, 0, along[2] / hl];
  return { along: a, across: [-a[2], 0, a[0]] };
}

function footing(m: Measured): QtoValue[] {
  const { along, across } = horizontalAxes(m);
  const out: QtoValue[] = [
    { name: 'Length', value: extentAlong(m, along), type: L },
    { name: 'Width', value: extentAlong(m, across), type: L },
    { name: 'Height', value: height(m), type: L },
  ];
  const volume = closedVolume(m);
  if (volume !== null) out.push({ name: 'NetVolume', value: volume, type: V });
  return out;
}

function opening(m: Measured): QtoValue[] {
  const width = extentAlong(m, horizontalAxes(m).along);
  const h = height(m);
  return [
    { name: 'Width', value: width, type: L },
    { name: 'Height', value: h, type: L },
    { name: 'Area', value: width * h, type: A },
  ];
}

function space(m: Measured): QtoValue[] {
  const out: QtoValue[] = [{ name: 'Height', value: height(m), type: L }];
  const volume = closedVolume(m);
  if (volume !== null)
    out.push(
      {
        name: 'NetFloorArea',
        value: projectedArea(m, facesFacing(m, DOWN), [1, 0, 0], [0, 0, 1]),
        type: A,
      },
      { name: 'NetVolume', value: volume, type: V },
    );
  return out;
}

const volumeOnly = (m: Measured): QtoValue[] => {
  const volume = closedVolume(m);
  return volume === null ? [] : [{ name: 'NetVolume', value: volume, type: V }];
};

const LINEAR_SETS: Readonly<Record<string, string>> = {
  IFCBEAM: 'Qto_BeamBaseQuantities',
  IFCBEAMSTANDARDCASE: 'Qto_BeamBaseQuantities',
  IFCCOLUMN: 'Qto_ColumnBaseQuantities',
  IFCCOLUMNSTANDARDCASE: 'Qto_ColumnBaseQuantities',
  IFCMEMBER: 'Qto_MemberBaseQuantities',
  IFCMEMBERSTANDARDCASE: 'Qto_MemberBaseQuantities',
  IFCPILE: 'Qto_PileBaseQuantities',
};

const FIXED: Readonly<Record<string, QtoRule>> = {
  IFCPLATE: { set: 'Qto_PlateBaseQuantities', values: plate },
  IFCPLATESTANDARDCASE: { set: 'Qto_PlateBaseQuantities', values: plate },
  IFCCOVERING: { set: 'Qto_CoveringBaseQuantities', values: covering },
  IFCFOOTING: { set: 'Qto_FootingBaseQuantities', values: footing },
  IFCDOOR: { set: 'Qto_DoorBaseQuantities', values: opening },
  IFCDOORSTANDARDCASE: { set: 'Qto_DoorBaseQuantities', values: opening },
  IFCWINDOW: { set: 'Qto_WindowBaseQuantities', values: opening },
  IFCWINDOWSTANDARDCASE: { set: 'Qto_WindowBaseQuantities', values: opening },
  IFCSPACE: { set: 'Qto_SpaceBaseQuantities', values: space },
  IFCRAILING: {
    set: 'Qto_RailingBaseQuantities',
    values: (m) => [{ name: 'Length', value: extentAlong(m, horizontalAxes(m).along), type: L }],
  },
  IFCSTAIRFLIGHT: { set: 'Qto_StairFlightBaseQuantities', values: volumeOnly },
  IFCBUILDINGELEMENTPROXY: {
    set: 'Qto_BuildingElementProxyQuantities',
    values: (m) => {
      const v = volumeOnly(m);
      return v.length === 0 ? [] : [...v, { name: 'NetSurfaceArea', value: m.area, type: A }];
    },
  },
};

/** The rule of a class, or null when base quantities are not computed for it. */
export function qtoRuleFor(ifcClass: string): QtoRule | null {
  const c = ifcClass.toUpperCase();
  if (c.endsWith('TYPE')) return null;
  if (c.startsWith('IFCWALL')) return { set: 'Qto_WallBaseQuantities', values: wall };
  if (c.startsWith('IFCSLAB')) return { set: 'Qto_SlabBaseQuantities', values: slab };
  const linearSet = LINEAR_SETS[c];
  if (linearSet) return { set: linearSet, values: linear };
  return FIXED[c] ?? null;
}

/** Only finite positive values are written. */
export function writableValues(values: readonly QtoValue[]): QtoValue[] {
  return values.filter((v) => Number.isFinite(v.value) && v.value > 0);
}

const NOT_SUMMED = new Set(['width', 'height', 'depth', 'crosssectionarea']);

/** Per set, the total of every summable value name. */
export function summarise(
  written: readonly { set: string; name: string; value: number }[],
): Map<string, Map<string, number>> {
  const out = new Map<string, Map<string, number>>();
  for (const w of written) {
    if (NOT_SUMMED.has(w.name.toLowerCase())) continue;
    const set = out.get(w.set) ?? new Map<string, number>();
    set.set(w.name, (set.get(w.name) ?? 0) + w.value);
    out.set(w.set, set);
  }
  return out;
}
