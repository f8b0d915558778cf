// A georeference edited in the Location view, written into the exported records: the map
// conversion updated in place (or a new one with its projected CRS on the model's context), and
// the site's reference latitude and longitude.

import { stepReal as real } from './step_exporter';
import { plainStringOf, refOfSlot, stepString, type StepRecord } from './step_records';

/** A georeference edit as the edit store keeps it. */
export interface GeorefEditValues {
  crsName: string;
  eastings: number;
  northings: number;
  orthogonalHeight: number;
  xAxisAbscissa: number;
  xAxisOrdinate: number;
  scale: number | null;
  /** The conversion to update in place; 0 writes a new one. */
  target: number;
  /** Written as the IFC2X3 property sets. */
  asPropertySets: boolean;
}

/** What a model's export writes of its georeference edits. */
export interface GeorefWrite {
  edit: GeorefEditValues | null;
  site: { lat: number; lon: number } | null;
}

/** The part of the exporter's working records this writer uses. */
export interface GeorefWork {
  readonly byId: ReadonlyMap<number, StepRecord>;
  readonly order: readonly number[];
  slots(id: number): string[];
  rewrite(id: number, slots: readonly string[], type?: string): void;
  add(type: string, args: string): number;
  remove(id: number): void;
}

export const GEOREF_PSETS_TEXT =
  'The georeference edit of this IFC2X3 model (its ePSet_MapConversion property sets) was not ' +
  'written: the export keeps the file values.';
export const GEOREF_NO_CONTEXT_TEXT =
  'The georeference edit was not written: the model has no geometric representation context ' +
  'for a new map conversion.';
export const SITE_REF_NO_SITE_TEXT =
  'The site reference edit was not written: the model has no IfcSite.';

// The operations one context can carry; a new conversion replaces them.
const OPERATIONS = new Set(['IFCMAPCONVERSION', 'IFCMAPCONVERSIONSCALED', 'IFCRIGIDOPERATION']);

/**
 * Decimal degrees as a compound plane angle: degrees, minutes, seconds and millionths of a
 * second, every part carrying the sign.
 */
export function compoundAngle(deg: number): [number, number, number, number] {
  const sign = deg < 0 ? -1 : 1;
  let micro = Math.round(Math.abs(deg) * 3600 * 1e6);
  const d = Math.floor(micro / 3_600_000_000);
  micro -= d * 3_600_000_000;
  const m = Math.floor(micro / 60_000_000);
  micro -= m * 60_000_000;
  const s = Math.floor(micro / 1_000_000);
  micro -= s * 1_000_000;
  const signed = (v: number) => (v === 0 ? 0 : sign * v);
  return [signed(d), signed(m), signed(s), signed(micro)];
}

function firstOfType(work: GeorefWork, type: string): number | null {
  for (const id of work.order) if (work.byId.get(id)?.type === type) return id;
  return null;
}

function conversionSlots(edit: GeorefEditValues): string[] {
  return [
    real(edit.eastings),
    real(edit.northings),
    real(edit.orthogonalHeight),
    real(edit.xAxisAbscissa),
    real(edit.xAxisOrdinate),
    edit.scale === null ? '$' : real(edit.scale),
  ];
}

// The CRS a conversion points at gets the edited name; the texts that described the old one
// (description, datum, projection, zone) go, the vertical datum and map unit stay.
function renameCrs(work: GeorefWork, crsId: number, name: string): boolean {
  const record = work.byId.get(crsId);
  if (!record || record.type !== 'IFCPROJECTEDCRS') return false;
  const slots = work.slots(crsId);
  if (slots.length < 7 || plainStringOf(slots[0] ?? '') === name) return false;
  slots[0] = stepString(name);
  for (const at of [1, 2, 4, 5]) slots[at] = '$';
  work.rewrite(crsId, slots);
  return true;
}

function writeEdit(work: GeorefWork, edit: GeorefEditValues, warnings: string[]): number[] {
  if (edit.asPropertySets) {
    warnings.push(GEOREF_PSETS_TEXT);
    return [];
  }
  const target = work.byId.get(edit.target);
  if (edit.target > 0 && target?.type === 'IFCMAPCONVERSION') {
    const slots = work.slots(edit.target);
    while (slots.length < 8) slots.push('$');
    slots.splice(2, 6, ...conversionSlots(edit));
    work.rewrite(edit.target, slots);
    const crs = refOfSlot(slots[1] ?? '');
    const renamed = crs !== null && renameCrs(work, crs, edit.crsName);
    return renamed && crs !== null ? [edit.target, crs] : [edit.target];
  }
  const context = firstOfType(work, 'IFCGEOMETRICREPRESENTATIONCONTEXT');
  if (context === null) {
    warnings.push(GEOREF_NO_CONTEXT_TEXT);
    return [];
  }
  // One coordinate operation per context: the scaled conversion or rigid operation it had goes.
  for (const id of [...work.order]) {
    const r = work.byId.get(id);
    if (r && OPERATIONS.has(r.type) && refOfSlot(work.slots(id)[0] ?? '') === context)
      work.remove(id);
  }
  const unit = work.add('IFCSIUNIT', '*,.LENGTHUNIT.,$,.METRE.');
  const crs = work.add('IFCPROJECTEDCRS', `${stepString(edit.crsName)},$,$,$,$,$,#${unit}`);
  const conversion = work.add(
    'IFCMAPCONVERSION',
    [`#${context}`, `#${crs}`, ...conversionSlots(edit)].join(','),
  );
  return [unit, crs, conversion];
}

function writeSite(
  work: GeorefWork,
  site: { lat: number; lon: number },
  warnings: string[],
): number[] {
  const id = firstOfType(work, 'IFCSITE');
  if (id === null) {
    warnings.push(SITE_REF_NO_SITE_TEXT);
    return [];
  }
  const slots = work.slots(id);
  while (slots.length < 11) slots.push('$');
  slots[9] = `(${compoundAngle(site.lat).join(',')})`;
  slots[10] = `(${compoundAngle(site.lon).join(',')})`;
  work.rewrite(id, slots);
  return [id];
}

/** Writes the edits into `work`; the ids of the records written or added. */
export function writeGeoreference(
  work: GeorefWork,
  write: GeorefWrite,
  warnings: string[],
): number[] {
  const out: number[] = [];
  if (write.edit) out.push(...writeEdit(work, write.edit, warnings));
  if (write.site) out.push(...writeSite(work, write.site, warnings));
  return out;
}
