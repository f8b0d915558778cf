// Clean-up of STEP output after records were left out: references to records that are gone are
// removed (or, in elements and containers, emptied to "$" so the element survives), openings
// that nothing voids any more go, elements that lost their container are put into one, and a
// merged file can drop the spatial containers that ended up empty.

import {
  newGlobalId,
  readStepDocument,
  refList,
  refListOfSlot,
  refOfSlot,
  refsIn,
  someRefIn,
  splitArgs,
  writeStepDocument,
  type StepRecord,
} from './step_records';

/** The classes counted as building elements when reparenting and when checking for content. */
export const BUILDING_ELEMENTS: ReadonlySet<string> = new Set(
  (
    'BEAM BEAMSTANDARDCASE COLUMN COLUMNSTANDARDCASE MEMBER MEMBERSTANDARDCASE PLATE ' +
    'PLATESTANDARDCASE WALL WALLSTANDARDCASE WALLELEMENTEDCASE SLAB SLABSTANDARDCASE ' +
    'SLABELEMENTEDCASE FOOTING PILE RAILING ROOF STAIR STAIRFLIGHT RAMP RAMPFLIGHT COVERING ' +
    'CURTAINWALL CHIMNEY DOOR DOORSTANDARDCASE WINDOW WINDOWSTANDARDCASE BUILDINGELEMENTPROXY ' +
    'BUILTELEMENT BUILDINGELEMENTPART ELEMENTASSEMBLY FASTENER MECHANICALFASTENER ' +
    'DISCRETEACCESSORY ELEMENTCOMPONENT VIBRATIONDAMPER VIBRATIONISOLATOR ' +
    'IMPACTPROTECTIONDEVICE DISTRIBUTIONELEMENT DISTRIBUTIONFLOWELEMENT ' +
    'DISTRIBUTIONCONTROLELEMENT DISTRIBUTIONCHAMBERELEMENT FLOWSEGMENT FLOWFITTING ' +
    'FLOWTERMINAL FLOWCONTROLLER FLOWMOVINGDEVICE FLOWSTORAGEDEVICE FLOWTREATMENTDEVICE ' +
    'FLOWINSTRUMENT ENERGYCONVERSIONDEVICE DUCTSEGMENT DUCTFITTING DUCTSILENCER PIPESEGMENT ' +
    'PIPEFITTING AIRTERMINAL AIRTERMINALBOX AIRTOAIRHEATRECOVERY VALVE PUMP FAN BOILER BURNER ' +
    'CHILLER COIL COMPRESSOR CONDENSER COOLINGTOWER COOLEDBEAM DAMPER FILTER HEATEXCHANGER ' +
    'HUMIDIFIER EVAPORATOR EVAPORATIVECOOLER TANK TUBEBUNDLE UNITARYEQUIPMENT SPACEHEATER ' +
    'FLOWMETER SANITARYTERMINAL WASTETERMINAL STACKTERMINAL INTERCEPTOR ' +
    'FIRESUPPRESSIONTERMINAL MEDICALDEVICE CABLESEGMENT CABLEFITTING CABLECARRIERSEGMENT ' +
    'CABLECARRIERFITTING JUNCTIONBOX OUTLET SWITCHINGDEVICE ELECTRICAPPLIANCE ' +
    'ELECTRICDISTRIBUTIONBOARD ELECTRICFLOWSTORAGEDEVICE ELECTRICGENERATOR ELECTRICMOTOR ' +
    'ELECTRICTIMECONTROL LIGHTFIXTURE LAMP MOTORCONNECTION PROTECTIVEDEVICE ' +
    'PROTECTIVEDEVICETRIPPINGUNIT TRANSFORMER COMMUNICATIONSAPPLIANCE AUDIOVISUALAPPLIANCE ' +
    'SENSOR ACTUATOR ALARM CONTROLLER UNITARYCONTROLELEMENT FURNISHINGELEMENT FURNITURE ' +
    'SYSTEMFURNITUREELEMENT TRANSPORTELEMENT GEOGRAPHICELEMENT CIVILELEMENT'
  )
    .split(' ')
    .map((n) => `IFC${n}`),
);

/** Spatial containers; the project is never among them, so it is never removed. */
export const SPATIAL_CONTAINERS: ReadonlySet<string> = new Set([
  'IFCSITE',
  'IFCBUILDING',
  'IFCBUILDINGSTOREY',
  'IFCSPACE',
  'IFCFACILITY',
  'IFCFACILITYPART',
  'IFCBRIDGE',
  'IFCROAD',
  'IFCRAILWAY',
  'IFCMARINEFACILITY',
]);

const CONTAINS = 'IFCRELCONTAINEDINSPATIALSTRUCTURE';
const AGGREGATES = 'IFCRELAGGREGATES';
const VOIDS = 'IFCRELVOIDSELEMENT';
const OPENING = 'IFCOPENINGELEMENT';

export interface PruneCounts {
  removedEntities: number;
  removedReferences: number;
  removedOpenings: number;
  reparented: number;
}

export interface PruneResult {
  records: StepRecord[];
  counts: PruneCounts;
  changed: boolean;
  /** The records deleted for naming a missing record (openings not among them). */
  withheld: StepRecord[];
}

function keepsItself(type: string): boolean {
  return SPATIAL_CONTAINERS.has(type) || BUILDING_ELEMENTS.has(type);
}

// A list slot with the missing members taken out; `emptied` when removals left nothing.
function cleanList(
  slot: string,
  alive: ReadonlyMap<number, StepRecord>,
): { text: string; removed: number; emptied: boolean } {
  const inner = slot.slice(1, -1);
  const parts = splitArgs(inner);
  const kept: string[] = [];
  let removed = 0;
  let emptied = false;
  for (const part of parts) {
    const id = refOfSlot(part);
    if (id !== null) {
      if (alive.has(id)) kept.push(part);
      else removed += 1;
      continue;
    }
    if (part.startsWith('(') && part.endsWith(')')) {
      const nested = cleanList(part, alive);
      removed += nested.removed;
      if (nested.emptied) {
        emptied = true;
        continue;
      }
      kept.push(nested.text);
      continue;
    }
    kept.push(part);
  }
  if (removed > 0 && kept.length === 0) emptied = true;
  return { text: `(${kept.join(',')})`, removed, emptied };
}

/**
 * Removes references to missing records until none is left, then the openings that void
 * nothing, then reparents the elements that no container holds. The record order is kept; a
 * reparenting relationship goes last.
 */
export function pruneRecords(
  input: readonly StepRecord[],
  makeGlobalId: () => string = () => newGlobalId(),
  cachedRefs?: (r: StepRecord) => readonly number[],
): PruneResult {
  const refsOf = cachedRefs ?? ((r: StepRecord) => refsIn(r.args));
  const alive = new Map<number, StepRecord>();
  for (const r of input) alive.set(r.id, r);
  const counts: PruneCounts = {
    removedEntities: 0,
    removedReferences: 0,
    removedOpenings: 0,
    reparented: 0,
  };
  const withheld: StepRecord[] = [];
  // Rounds rather than a reverse index: each round looks again only at records that name one
  // removed in the round before, which keeps big files free of a map of every reference.
  const queue: number[] = [];
  const exists = idTable(input);
  if (cachedRefs) {
    for (const r of input) if (refsOf(r).some((id) => !exists.has(id))) queue.push(r.id);
  } else {
    // The first look at every record lists nothing: it only asks whether a reference misses.
    for (const r of input) if (missesRef(r.args, exists)) queue.push(r.id);
  }
  let changed = false;
  let removedNow: number[] = [];
  const remove = (id: number): void => {
    alive.delete(id);
    exists.delete(id);
    changed = true;
    removedNow.push(id);
  };
  const requeue = (): boolean => {
    if (removedNow.length === 0) return false;
    const gone = new Set(removedNow);
    removedNow = [];
    for (const r of alive.values()) if (refsOf(r).some((id) => gone.has(id))) queue.push(r.id);
    return queue.length > 0;
  };
  const drain = (): void => {
    while (queue.length > 0) {
      const id = queue.pop()!;
      const r = alive.get(id);
      if (!r || refsIn(r.args).every((x) => alive.has(x))) continue;
      const slots = splitArgs(r.args);
      let drop = false;
      for (let i = 0; i < slots.length && !drop; i++) {
        const slot = slots[i]!;
        const ref = refOfSlot(slot);
        if (ref !== null) {
          if (alive.has(ref)) continue;
          if (keepsItself(r.type)) {
            slots[i] = '$';
            counts.removedReferences += 1;
          } else drop = true;
          continue;
        }
        if (slot.startsWith('(') && slot.endsWith(')')) {
          const cleaned = cleanList(slot, alive);
          if (cleaned.removed === 0) continue;
          counts.removedReferences += cleaned.removed;
          if (cleaned.emptied) drop = true;
          else slots[i] = cleaned.text;
          continue;
        }
        // A reference inside a typed value or a select: nothing to write in its place.
        if (refsIn(slot).some((x) => !alive.has(x))) drop = true;
      }
      if (drop) {
        counts.removedEntities += 1;
        withheld.push(r);
        remove(id);
      } else {
        alive.set(id, { id: r.id, type: r.type, args: slots.join(',') });
        changed = true;
      }
    }
  };
  do drain();
  while (requeue());
  for (;;) {
    const voided = new Set<number>();
    for (const r of alive.values()) {
      if (r.type !== VOIDS) continue;
      const opening = refOfSlot(splitArgs(r.args)[5] ?? '');
      if (opening !== null) voided.add(opening);
    }
    const lonely = [...alive.values()].filter((r) => r.type === OPENING && !voided.has(r.id));
    if (lonely.length === 0) break;
    for (const r of lonely) {
      counts.removedOpenings += 1;
      remove(r.id);
    }
    while (requeue()) drain();
  }

  const out = input.filter((r) => alive.has(r.id)).map((r) => alive.get(r.id)!);
  const orphans = orphanElements(out);
  if (orphans.length > 0) {
    const owner = out.find((r) => r.type === 'IFCOWNERHISTORY');
    const container =
      out.find((r) => r.type === 'IFCBUILDINGSTOREY') ??
      out.find((r) => r.type === 'IFCBUILDING') ??
      out.find((r) => r.type === 'IFCSITE');
    if (owner && container) {
      let top = 0;
      for (const r of out) if (r.id > top) top = r.id;
      out.push({
        id: top + 1,
        type: CONTAINS,
        args: `'${makeGlobalId()}',#${owner.id},$,$,${refList(orphans)},#${container.id}`,
      });
      counts.reparented = orphans.length;
      changed = true;
    }
  }
  return { records: out, counts, changed, withheld };
}

type IdTable = { has(id: number): boolean; delete(id: number): void };

// The ids of `records` as a byte per id when they are dense enough, else as a set.
function idTable(records: readonly StepRecord[]): IdTable {
  let top = 0;
  for (const r of records) if (r.id > top) top = r.id;
  if (top > 8 * records.length + 1_000_000) return new Set(records.map((r) => r.id));
  const bytes = new Uint8Array(top + 1);
  for (const r of records) bytes[r.id] = 1;
  return {
    has: (id) => id < bytes.length && bytes[id] === 1,
    delete: (id) => {
      if (id < bytes.length) bytes[id] = 0;
    },
  };
}

// Whether a record's arguments name an id that is not in `exists`; strings are skipped.
function missesRef(text: string, exists: IdTable): boolean {
  return someRefIn(text, (id) => !exists.has(id));
}

/** Building elements that no container reaches and no aggregation holds, ascending. */
export function orphanElements(records: readonly StepRecord[]): number[] {
  const children = new Map<number, number[]>();
  const members = new Set<number>();
  const link = (parent: number, kids: readonly number[]): void => {
    let list = children.get(parent);
    if (!list) children.set(parent, (list = []));
    list.push(...kids);
  };
  for (const r of records) {
    if (r.type !== CONTAINS && r.type !== AGGREGATES) continue;
    const slots = splitArgs(r.args);
    if (r.type === CONTAINS) {
      const parent = refOfSlot(slots[5] ?? '');
      const kids = refListOfSlot(slots[4] ?? '') ?? [];
      if (parent !== null) link(parent, kids);
    } else {
      const parent = refOfSlot(slots[4] ?? '');
      const kids = refListOfSlot(slots[5] ?? '') ?? [];
      for (const k of kids) members.add(k);
      if (parent !== null) link(parent, kids);
    }
  }
  const reached = new Set<number>();
  const stack = records.filter((r) => SPATIAL_CONTAINERS.has(r.type)).map((r) => r.id);
  while (stack.length > 0) {
    const id = stack.pop()!;
    if (reached.has(id)) continue;
    reached.add(id);
    for (const k of children.get(id) ?? []) stack.push(k);
  }
  return records
    .filter((r) => BUILDING_ELEMENTS.has(r.type) && !reached.has(r.id) && !members.has(r.id))
    .map((r) => r.id)
    .sort((a, b) => a - b);
}

/** Drops spatial containers that hold nothing, directly or through containers that do. */
export function removeEmptyContainers(records: readonly StepRecord[]): {
  records: StepRecord[];
  dropped: number;
} {
  const ids = new Set(records.map((r) => r.id));
  const containers = new Map<number, StepRecord>();
  for (const r of records) if (SPATIAL_CONTAINERS.has(r.type)) containers.set(r.id, r);
  const full = new Set<number>();
  const subContainers = new Map<number, number[]>();
  for (const r of records) {
    if (r.type !== CONTAINS && r.type !== AGGREGATES) continue;
    const slots = splitArgs(r.args);
    const parent = refOfSlot(slots[r.type === CONTAINS ? 5 : 4] ?? '');
    const kids = (refListOfSlot(slots[r.type === CONTAINS ? 4 : 5] ?? '') ?? []).filter((k) =>
      ids.has(k),
    );
    if (parent === null || !containers.has(parent)) continue;
    if (r.type === CONTAINS) {
      if (kids.length > 0) full.add(parent);
      continue;
    }
    if (kids.some((k) => !containers.has(k))) full.add(parent);
    const list = subContainers.get(parent) ?? [];
    list.push(...kids.filter((k) => containers.has(k)));
    subContainers.set(parent, list);
  }
  for (let grew = true; grew;) {
    grew = false;
    for (const [parent, kids] of subContainers) {
      if (!full.has(parent) && kids.some((k) => full.has(k))) {
        full.add(parent);
        grew = true;
      }
    }
  }
  const out = records.filter((r) => !containers.has(r.id) || full.has(r.id));
  return { records: out, dropped: records.length - out.length };
}

const RECORD_CLASS = /^\s*#\d+\s*=\s*([A-Za-z0-9_]+)\s*\(/;

/** Whether a STEP text holds a record of a building-element class, read line by line. */
export function holdsBuildingElement(text: string): boolean {
  let from = 0;
  while (from < text.length) {
    let end = text.indexOf('\n', from);
    if (end < 0) end = text.length;
    const match = RECORD_CLASS.exec(text.slice(from, Math.min(end, from + 200)));
    if (match && BUILDING_ELEMENTS.has(match[1]!.toUpperCase())) return true;
    from = end + 1;
  }
  return false;
}

export interface CleanOptions {
  removeEmpty?: boolean;
  log?: (line: string) => void;
  makeGlobalId?: () => string;
}

/**
 * The clean-up the page route runs over its output records: empty containers (when asked),
 * then dangling references and orphans. `changed` is false when nothing needed doing.
 */
export function cleanRecords(
  input: readonly StepRecord[],
  options: CleanOptions = {},
): { records: StepRecord[]; changed: boolean } {
  let records = input as StepRecord[];
  let touched = false;
  if (options.removeEmpty) {
    const emptied = removeEmptyContainers(records);
    options.log?.(`[export] removed ${emptied.dropped} empty spatial container(s)`);
    if (emptied.dropped > 0) {
      records = emptied.records;
      touched = true;
    }
  }
  const pruned = pruneRecords(records, options.makeGlobalId);
  if (!pruned.changed && !touched) return { records, changed: false };
  const c = pruned.counts;
  options.log?.(
    `[export] pruned ${c.removedEntities} entities, ${c.removedReferences} references, ` +
      `${c.removedOpenings} openings; reparented ${c.reparented} elements`,
  );
  return { records: pruned.records, changed: true };
}

/** `cleanRecords` over a whole STEP text; the text itself when nothing needed doing. */
export function cleanStepText(text: string, options: CleanOptions = {}): string {
  const doc = readStepDocument(text);
  const cleaned = cleanRecords(doc.records, options);
  if (!cleaned.changed) return text;
  return writeStepDocument({ ...doc, records: cleaned.records }, text);
}
