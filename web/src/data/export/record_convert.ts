// Converts exported STEP records between IFC schemas, one record line at a time: types renamed,
// argument lists fitted to the target's attributes, enumeration members the target lacks
// mapped, required slots filled or counted, entities the target cannot hold replaced or
// dropped, and a few structural-analysis constructs rewritten. Every loss is tallied in the
// context and becomes a warning of the export.

import { newGlobalId } from '../edit/structure_edits';
import {
  canonicalSchema,
  type EntityInfo,
  type Ifc2x3Slots,
  type Ifc4Slots,
  comparableName,
  flowSupertype,
  ifc2x3RequiredSlots,
  ifc4RequiredSlots,
  isAlignmentType,
  renameType,
  schemaTable,
  type Attribute,
  type ConvertSchema,
} from './record_convert_schema';
import {
  readHead,
  readRecord,
  referenceList,
  referenceOf,
  referencedIds,
  splitArguments,
  splitRecords,
} from './record_convert_text';

export { canonicalSchema, type ConvertSchema } from './record_convert_schema';

/** A conversion the export cannot go on with. */
export class RecordConversionError extends Error {
  override name = 'RecordConversionError';
}

/** The types an IFC2X3 target cannot hold and no proxy can stand for. */
export const WITHHELD_TYPES: ReadonlySet<string> = new Set([
  'IFCSTRUCTURALLOADCONFIGURATION',
  'IFCMATERIALPROFILE',
  'IFCMATERIALPROFILESET',
  'IFCMATERIALPROFILESETUSAGE',
  'IFCMATERIALPROFILESETUSAGETAPERING',
  'IFCMATERIALPROFILEWITHOFFSETS',
]);

export type EnumLossKind = 'label-taken' | 'notdefined' | 'unset' | 'kept';

const ENUM_LOSS_TEXT: Record<EnumLossKind, string> = {
  'label-taken':
    'written as .USERDEFINED. but the label slot already held a value, so the member name was not kept',
  notdefined: 'written as .NOTDEFINED.',
  unset: 'written as $ (the attribute is optional in the target)',
  kept: 'KEPT as written, so the file is not valid against its header; the target schema offers no value for it',
};

export interface ConversionOptions {
  source: string;
  target: string;
  /** The export's random source for new GlobalIds; without one they derive from the record. */
  random?: () => number;
  /** Ids withheld from an IFC2X3 target; null when the caller supplies none. */
  withheldIds?: ReadonlySet<number> | null;
  /** The OwnerHistory reference ("#n") IfcRoot records without one take in IFC2X3. */
  ownerHistory?: string | null;
}

/** A record body prepared by the structural set-up, with the notes it costs. */
export interface Replacement {
  /** Keyword and parenthesised arguments. */
  body: string;
  /** Complete records written just before it. */
  before?: string[];
  notes: string[];
}

/** One export's conversion state: what it was asked and what it has lost so far. */
export class ConversionContext {
  readonly source: ConvertSchema;
  readonly target: ConvertSchema;
  readonly random: (() => number) | undefined;
  withheld: ReadonlySet<number> | null;
  ownerHistory: string | null;
  /** IfcRoot records left with "$" in OwnerHistory (IFC2X3 target, no owner history written). */
  ownerHistoryUnfilled = 0;
  /** IFC2X3 mandatory slots left "$" for want of a neutral default. */
  ifc2x3UnfilledSlots = 0;
  /** IFC4 mandatory slots left "$". */
  ifc4UnsetSlots = 0;
  /** Enumeration members rewritten for the target, losses or not. */
  enumValuesMapped = 0;
  readonly enumLosses = new Map<EnumLossKind, string[]>();
  readonly structural = new Map<string, number>();
  /** Structural set-up: axis direction per curve member, replacement body per record. */
  readonly axes = new Map<number, number>();
  readonly replacements = new Map<number, Replacement>();
  /** The id the next record the converter adds is written under. */
  nextId = 1;

  constructor(options: ConversionOptions) {
    this.source = canonicalSchema(options.source);
    this.target = canonicalSchema(options.target);
    this.random = options.random;
    this.withheld = options.withheldIds ?? null;
    this.ownerHistory = options.ownerHistory ?? null;
  }

  private readonly plans = new Map<string, Plan>();

  /** What converting a record of `type` takes, worked out once per type. */
  plan(type: string): Plan {
    let plan = this.plans.get(type);
    if (!plan) {
      plan = planFor(type, this.source, this.target);
      this.plans.set(type, plan);
    }
    return plan;
  }

  note(text: string): void {
    this.structural.set(text, (this.structural.get(text) ?? 0) + 1);
  }

  loseEnum(kind: EnumLossKind, entry: string): void {
    const list = this.enumLosses.get(kind) ?? [];
    list.push(entry);
    this.enumLosses.set(kind, list);
  }

  /** The warnings in the order the export appends them. */
  warnings(): string[] {
    const out: string[] = [];
    if (this.ownerHistoryUnfilled > 0)
      out.push(
        `${this.ownerHistoryUnfilled} record(s) keep $ in OwnerHistory, which IFC2X3 requires, because the export writes no IfcOwnerHistory to point them at; the file is not valid IFC2X3 (#4686).`,
      );
    if (this.ifc2x3UnfilledSlots > 0)
      out.push(
        `${this.ifc2x3UnfilledSlots} slot(s) keep $ where IFC2X3 requires a value and the schema offers no default that claims nothing (measures, labels, references, and enums with no NOTDEFINED member); the file is not valid IFC2X3 (#4714).`,
      );
    if (this.ifc4UnsetSlots > 0)
      out.push(
        `${this.ifc4UnsetSlots} slot(s) keep $ where IFC4 requires a value and the source offers none (the converter does not invent measures, labels, identifiers, references, flags or enums); the file is not valid IFC4 (#5202).`,
      );
    for (const kind of ['label-taken', 'notdefined', 'unset', 'kept'] as const) {
      const list = this.enumLosses.get(kind);
      if (list?.length)
        out.push(
          `${list.length} enum value(s) the target schema does not define were ${ENUM_LOSS_TEXT[kind]}: ${list.join(', ')} (#5365).`,
        );
    }
    for (const text of [...this.structural.keys()].sort())
      out.push(`${this.structural.get(text)} structural conversion record(s): ${text} (#9668).`);
    return out;
  }

  globalId(seed: string): string {
    if (this.random) return newGlobalId(this.random);
    // Derived from the record's text so the same input always gives the same id.
    let h1 = 0x811c9dc5;
    let h2 = 0x01000193;
    for (let i = 0; i < seed.length; i++) {
      const c = seed.charCodeAt(i);
      h1 = Math.imul(h1 ^ c, 0x01000193) >>> 0;
      h2 = Math.imul(h2 ^ c, 0x5bd1e995) >>> 0;
    }
    let state = h1 ^ Math.imul(h2, 0x9e3779b1);
    return newGlobalId(() => {
      state = (Math.imul(state ^ (state >>> 15), 0x2c1b3c6d) + 0x6d2b79f5) >>> 0;
      state ^= state >>> 12;
      return (state >>> 0) / 4294967296;
    });
  }
}

const upper = (text: string): string => (/[a-z]/.test(text) ? text.toUpperCase() : text);
const join = (values: readonly string[]): string => values.join(',');
const isUnset = (v: string | undefined): boolean => v !== undefined && v.trim() === '$';
const quote = (text: string): string => `'${text.replace(/'/g, "''")}'`;

function meaningful(v: string | undefined): boolean {
  if (v === undefined) return false;
  const t = v.trim();
  return t !== '$' && t !== '*' && t !== '';
}

const nameLists = new WeakMap<readonly Attribute[], string[]>();

/** Attribute names compared across schemas, the renamed slots under one spelling. */
function names(type: string, attributes: readonly Attribute[]): string[] {
  let list = nameLists.get(attributes);
  if (!list) {
    list = attributes.map((a) => comparableName(type, a.name));
    nameLists.set(attributes, list);
  }
  return list;
}

const ifc2x3Roots = new Map<string, boolean>();
function isIfc2x3Root(type: string): boolean {
  let root = ifc2x3Roots.get(type);
  if (root === undefined) {
    root = schemaTable('IFC2X3').isA(type, 'IFCROOT');
    ifc2x3Roots.set(type, root);
  }
  return root;
}

function properPrefix(short: readonly string[], long: readonly string[]): boolean {
  return short.length < long.length && short.every((n, i) => n === long[i]);
}

function rebuildByName(
  values: readonly string[],
  from: readonly string[],
  to: readonly string[],
): string[] {
  return to.map((name) => {
    const i = from.indexOf(name);
    return i >= 0 && i < values.length ? values[i]! : '$';
  });
}

const REBUILT_WHEN_RENAMED = new Set([
  'IFCDOORTYPE',
  'IFCWINDOWTYPE',
  'IFCSTRUCTURALCURVEACTION',
  'IFCSTRUCTURALSURFACEACTION',
]);

const LABEL_SLOTS = ['ObjectType', 'ElementType', 'ProcessType', 'ResourceType'];

// Measure types of the boundary conditions' slots (0-based positions).
function boundaryMeasures(type: string): Map<number, string> | null {
  const linear = 'IFCLINEARSTIFFNESSMEASURE';
  const rotational = 'IFCROTATIONALSTIFFNESSMEASURE';
  const m = new Map<number, string>();
  const fill = (from: number, to: number, measure: string): void => {
    for (let i = from; i <= to; i++) m.set(i, measure);
  };
  switch (type) {
    case 'IFCBOUNDARYNODECONDITION':
      fill(1, 3, linear);
      fill(4, 6, rotational);
      return m;
    case 'IFCBOUNDARYNODECONDITIONWARPING':
      fill(1, 3, linear);
      fill(4, 6, rotational);
      m.set(7, 'IFCWARPINGMOMENTMEASURE');
      return m;
    case 'IFCBOUNDARYEDGECONDITION':
      fill(1, 3, 'IFCMODULUSOFLINEARSUBGRADEREACTIONMEASURE');
      fill(4, 6, 'IFCMODULUSOFROTATIONALSUBGRADEREACTIONMEASURE');
      return m;
    case 'IFCBOUNDARYFACECONDITION':
      fill(1, 3, 'IFCMODULUSOFSUBGRADEREACTIONMEASURE');
      return m;
    default:
      return null;
  }
}

const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

/** The boundary values in the target's spelling, or null when one cannot be converted. */
function convertBoundary(
  values: string[],
  measures: Map<number, string>,
  toIfc4: boolean,
): string[] | null {
  const out = [...values];
  for (const [i, measure] of measures) {
    const v = values[i]?.trim();
    if (v === undefined || v === '$') continue;
    if (toIfc4) {
      if (!NUMBER.test(v)) return null;
      out[i] = Number(v) === -1 ? 'IFCBOOLEAN(.T.)' : `${measure}(${v})`;
    } else {
      const typed = /^([A-Z0-9_]+)\s*\(\s*(.*?)\s*\)$/i.exec(v);
      if (!typed) return null;
      const name = typed[1]!.toUpperCase();
      const inner = typed[2]!.toUpperCase();
      if (name === 'IFCBOOLEAN' && inner === '.T.') out[i] = '-1.';
      else if (name === 'IFCBOOLEAN' && inner === '.F.') out[i] = '0.';
      else if (name === measure && NUMBER.test(inner)) out[i] = typed[2]!;
      else return null;
    }
  }
  return out;
}

function structuralKind(type: string): boolean {
  return (
    type.startsWith('IFCSTRUCTURAL') ||
    type.startsWith('IFCRELCONNECTSSTRUCTURAL') ||
    type === 'IFCRELASSOCIATESPROFILEPROPERTIES'
  );
}

/** How records of one type convert between the context's two schemas. */
export interface Plan {
  targetType: string;
  from: EntityInfo | null;
  to: EntityInfo | null;
  /** What the argument list gets: cut or padded to the target's, rebuilt by name, or kept. */
  list: 'cut' | 'pad' | 'rebuild' | 'grid' | 'stay' | 'unrepresented';
  /** Source and target attribute names, renamed slots under one spelling. */
  a: readonly string[];
  b: readonly string[];
  /** A structural, boundary or alignment type, or one the structural steps rewrite. */
  special: boolean;
  root2x3: boolean;
  slots2x3: Ifc2x3Slots | undefined;
  slots4: Ifc4Slots | undefined;
}

function planFor(type: string, s: ConvertSchema, t: ConvertSchema): Plan {
  const targetType = targetTypeOf(type, s, t);
  const from = schemaTable(s).entity(type);
  const to = schemaTable(t).entity(targetType);
  const a = from ? names(type, from.attributes) : [];
  const b = to ? names(targetType, to.attributes) : [];
  let list: Plan['list'] = 'stay';
  if (!to && (t === 'IFC2X3' || (t === 'IFC4' && (s === 'IFC4X3' || s === 'IFC5') && from)))
    list = 'unrepresented';
  else if (from && to) {
    if (properPrefix(b, a)) list = 'cut';
    else if (properPrefix(a, b)) list = 'pad';
    else if (
      (targetType !== type && REBUILT_WHEN_RENAMED.has(type)) ||
      (t === 'IFC2X3' && flowSupertype(type) !== undefined)
    )
      list = 'rebuild';
    else if (type === 'IFCGRIDPLACEMENT') list = 'grid';
  }
  return {
    targetType,
    from,
    to,
    list,
    a,
    b,
    special:
      structuralKind(type) ||
      type.startsWith('IFCBOUNDARY') ||
      type === 'IFCRELASSIGNSTOPRODUCT' ||
      isAlignmentType(type),
    root2x3: isIfc2x3Root(targetType),
    slots2x3: ifc2x3RequiredSlots(targetType),
    slots4: ifc4RequiredSlots(targetType),
  };
}

/** The target type of a record: the flow supertype for IFC2X3, else the rename. */
export function targetTypeOf(type: string, source: ConvertSchema, target: ConvertSchema): string {
  if (target === 'IFC2X3') {
    const flow = flowSupertype(type);
    if (flow) return flow;
  }
  return renameType(type, source, target);
}

/**
 * One record line in the target schema, or null when the record is dropped. A line that is not
 * one simple record comes back unchanged, and so does every line when the schemas are equal.
 */
export function convertRecord(line: string, ctx: ConversionContext): string | null {
  const s = ctx.source;
  const t = ctx.target;
  if (s === t) return line;
  const record = readRecord(line);
  if (!record) return line;
  const split = splitArguments(record.args);
  if (!split)
    throw new RecordConversionError('Schema conversion refused an invalid STEP argument list.');
  let values = split;
  // The arguments as written, kept while no step has rewritten a value.
  const stay = (): string | null => (values === split ? record.args : null);
  const { prefix, id } = record;
  const type = upper(record.keyword);
  const plan = ctx.plan(type);
  const targetType = plan.targetType;
  const sourceTable = schemaTable(s);
  const targetTable = schemaTable(t);
  const out = (keyword: string, args: string): string => `${prefix}${keyword}(${args});`;
  const withheld = ctx.withheld;
  const namesWithheld = (text: string): boolean =>
    withheld !== null && withheld.size > 0 && referencedIds(text).some((r) => withheld.has(r));

  // A record the target cannot hold: an IfcRoot subtype becomes a proxy named after its type,
  // a withheld type goes, anything else stops the export.
  const unrepresented = (): string | null => {
    if (sourceTable.isA(type, 'IFCROOT'))
      return finish(
        'IFCPROXY',
        [quote(ctx.globalId(line)), '$', quote(type), '$', '$', '$', '$', '.NOTDEFINED.', '$'],
        null,
      );
    if (WITHHELD_TYPES.has(type) || withheld?.has(id)) return null;
    throw new RecordConversionError(
      `Cannot convert ${line.trim()} to ${t}: ${type} has no representation in ${t} and is not an IfcRoot subtype, so it can be neither dropped (the referencing entity would dangle) nor replaced with IFCPROXY (an IfcProduct, not a valid substitute for a representation item or resource type). Remove or pre-convert this entity before targeting ${t}.`,
    );
  };

  // Slot filling and counting, the last steps of every converted record. `written` is the
  // record's text while no slot changes, or null to write it from `args`.
  function finish(keyword: string, args: string[], written: string | null): string {
    let filled = args;
    const set = (i: number, v: string): void => {
      if (filled === args) filled = [...args];
      filled[i] = v;
    };
    const own = keyword === targetType;
    if (t === 'IFC2X3') {
      if ((own ? plan.root2x3 : isIfc2x3Root(keyword)) && isUnset(args[1])) {
        if (ctx.ownerHistory) set(1, ctx.ownerHistory);
        else ctx.ownerHistoryUnfilled++;
      }
      for (const [position, , fill] of (own ? plan.slots2x3 : ifc2x3RequiredSlots(keyword))
        ?.slots ?? []) {
        if (!isUnset(args[position])) continue;
        if (fill) set(position, fill);
        else ctx.ifc2x3UnfilledSlots++;
      }
    } else if (t === 'IFC4' && (s !== 'IFC2X3' || type.startsWith('IFCSTRUCTURAL'))) {
      for (const position of (own ? plan.slots4 : ifc4RequiredSlots(keyword))?.positions ?? [])
        if (isUnset(args[position])) ctx.ifc4UnsetSlots++;
    }
    return filled === args && written !== null ? written : out(keyword, join(filled));
  }

  // Structural, boundary and alignment records; undefined when the general steps go on.
  function convertSpecial(): string | null | undefined {
    const pair = (s === 'IFC2X3' && t === 'IFC4') || (s === 'IFC4' && t === 'IFC2X3');
    const relationship =
      type === 'IFCRELCONNECTSSTRUCTURALELEMENT' && s === 'IFC2X3' && t !== 'IFC2X3';
    const axis =
      s === 'IFC2X3' &&
      t === 'IFC4' &&
      (type === 'IFCSTRUCTURALCURVEMEMBER' || type === 'IFCSTRUCTURALCURVEMEMBERVARYING') &&
      values.length === 8 &&
      isUnset(values[5])
        ? ctx.axes.get(id)
        : undefined;
    if (relationship)
      ctx.note(
        'IfcRelConnectsStructuralElement is mapped to IfcRelAssignsToProduct; the relationship kind is not kept in the target file',
      );
    else if (pair && structuralKind(type)) inspectStructural(ctx, type, values, axis !== undefined);
    if (axis !== undefined) return finish(type, [...values, `#${axis}`], null);

    // Value conversions.
    if (relationship && values.length === 6) {
      values = [...values.slice(0, 4), `(${values[5]!.trim()})`, '$', values[4]!];
      return finish(targetType, values, null);
    }
    const measures = pair ? boundaryMeasures(type) : null;
    if (measures) {
      const converted = convertBoundary(values, measures, t === 'IFC4');
      if (converted) values = converted;
    }
    if (pair && (type === 'IFCSTRUCTURALLINEARACTION' || type === 'IFCSTRUCTURALPLANARACTION')) {
      const from = sourceTable.entity(type);
      const to = targetTable.entity(targetType);
      if (from && to) {
        const rebuilt = rebuildByName(
          values,
          names(type, from.attributes),
          names(targetType, to.attributes),
        );
        to.attributes.forEach((a, i) => {
          if (
            a.name === 'PredefinedType' &&
            !from.attributes.some((f) => f.name === 'PredefinedType')
          )
            rebuilt[i] = '.CONST.';
        });
        return finish(targetType, rebuilt, null);
      }
    }

    // Alignment types below IFC4X3.
    if ((t === 'IFC2X3' || t === 'IFC4') && isAlignmentType(type)) {
      const v = (i: number): string => values[i] ?? '$';
      const orType = (i: number): string => (isUnset(v(i)) ? quote(type) : v(i));
      const args = [
        quote(ctx.globalId(line)),
        v(1),
        orType(2),
        v(3),
        orType(4),
        v(5),
        v(6),
        '.NOTDEFINED.',
        '$',
      ];
      return finish('IFCPROXY', args, null);
    }

    return undefined;
  }

  // Structural rewrite prepared for the whole export.
  const replacement = ctx.replacements.get(id);
  if (replacement !== undefined && !namesWithheld(replacement.body)) {
    for (const text of replacement.notes) ctx.note(text);
    const text = `${prefix}${replacement.body};`;
    const parts = readRecord(text)!;
    const written = finish(parts.keyword, splitArguments(parts.args) ?? [], text);
    return replacement.before ? [...replacement.before, written.trimStart()].join('\n') : written;
  }

  // Records that name a withheld one.
  if (withheld !== null) {
    if (withheld.has(id)) return null;
    if (namesWithheld(record.args)) return unrepresented();
  }

  if (plan.special) {
    const special = convertSpecial();
    if (special !== undefined) return special;
  }

  // Argument lists against the two schemas' attribute lists.
  const { to, a, b } = plan;
  let argsText: string | null = null;
  switch (plan.list) {
    case 'unrepresented':
      return unrepresented();
    case 'cut':
      if (values.length > b.length) values = values.slice(0, b.length);
      else argsText = stay();
      break;
    case 'pad':
      if (values.length > 0 && values.length < b.length)
        values = [...values, ...Array<string>(b.length - values.length).fill('$')];
      else argsText = stay();
      break;
    case 'grid':
      if (values.length !== b.length) values = rebuildByName(values, a, b);
      else argsText = stay();
      break;
    case 'rebuild':
      values = rebuildByName(values, a, b);
      break;
    default:
      argsText = stay();
  }

  // Enumeration members the target lacks.
  if (to && t !== 'IFC5' && values.length === to.attributes.length) {
    const mapped = mapEnumerations(ctx, targetType, to.attributes, values);
    if (mapped) {
      values = mapped;
      argsText = null;
    }
  }

  // Nothing rewritten: the line stays as written unless a slot needs filling.
  if (targetType === type && argsText === record.args) return finish(targetType, values, line);
  return finish(targetType, values, argsText !== null ? out(targetType, argsText) : null);
}

/** The values with enumeration members the target lacks replaced, or null when none are. */
function mapEnumerations(
  ctx: ConversionContext,
  type: string,
  attributes: readonly Attribute[],
  values: readonly string[],
): string[] | null {
  const enums = schemaTable(ctx.target).enums;
  let out: string[] | null = null;
  let slots = enumSlots.get(attributes);
  if (!slots) {
    slots = attributes.flatMap((a, i) => (a.enumeration ? [i] : []));
    enumSlots.set(attributes, slots);
  }
  for (const i of slots) {
    const attribute = attributes[i]!;
    const value = (out ?? values)[i]!.trim();
    const member = /^\.([A-Za-z0-9_]+)\.$/.exec(value)?.[1]?.toUpperCase();
    const items = enums[attribute.enumeration];
    if (!member || !items || items.includes(member)) continue;
    out ??= [...values];
    ctx.enumValuesMapped++;
    const entry = `${type}.${attribute.name} .${member}.`;
    const labelName = attribute.name === 'PredefinedType' ? null : `UserDefined${attribute.name}`;
    const label = attributes.findIndex((a) =>
      labelName === null ? LABEL_SLOTS.includes(a.name) : a.name === labelName,
    );
    if (items.includes('USERDEFINED') && label >= 0) {
      out[i] = '.USERDEFINED.';
      if (isUnset(out[label])) out[label] = quote(member);
      else ctx.loseEnum('label-taken', entry);
    } else if (items.includes('NOTDEFINED')) {
      out[i] = '.NOTDEFINED.';
      ctx.loseEnum('notdefined', entry);
    } else if (attribute.optional) {
      out[i] = '$';
      ctx.loseEnum('unset', entry);
    } else ctx.loseEnum('kept', entry);
  }
  return out;
}

const enumSlots = new WeakMap<readonly Attribute[], number[]>();

const CONSTANT_ACTIONS = new Set([
  'IFCSTRUCTURALCURVEACTION',
  'IFCSTRUCTURALSURFACEACTION',
  'IFCSTRUCTURALLINEARACTION',
  'IFCSTRUCTURALPLANARACTION',
]);

// What the target loses of a structural record; the conversion itself goes on.
function inspectStructural(
  ctx: ConversionContext,
  type: string,
  values: readonly string[],
  hasAxis: boolean,
): void {
  const t = ctx.target;
  const from = schemaTable(ctx.source).entity(type);
  if (!from) return;
  const targetType = targetTypeOf(type, ctx.source, t);
  const to = schemaTable(t).entity(targetType);
  if (!to) {
    ctx.note(
      `${type} has no representation in ${t}; ${t === 'IFC4' ? 'record remains unconverted; output does not conform to IFC4' : 'the original entity semantics cannot be retained'}`,
    );
    return;
  }
  const targetNames = new Set(names(targetType, to.attributes));
  const n = Math.min(from.attributes.length, values.length);
  for (let i = 0; i < n; i++) {
    const name = from.attributes[i]!.name;
    const value = values[i]!.trim();
    if (name === 'PredefinedType' && value === '.CONST.' && CONSTANT_ACTIONS.has(type)) continue;
    if (name === 'DestabilizingLoad' && value === '$' && t === 'IFC2X3')
      ctx.note(
        `${type}.DestabilizingLoad is unknown; IFC2X3 requires a boolean, so the writer substitutes .F.`,
      );
    if (targetNames.has(comparableName(type, name)) || !meaningful(value)) continue;
    let text = `${type}.${name} has no slot in ${t}; its value is omitted`;
    if (name === 'ConditionCoordinateSystem')
      text += '; restraint directions in that coordinate system are not preserved';
    ctx.note(text);
  }
  if (
    t === 'IFC4' &&
    targetNames.has('Axis') &&
    !from.attributes.some((a) => a.name === 'Axis') &&
    !hasAxis
  )
    ctx.note(
      `${type}.Axis is required by IFC4 but unknown; output does not conform until the model's section orientation is resolved`,
    );
}

// One record as the set-up reads it: id and type at once, the arguments only when asked.
class ParsedRecord {
  private split: string[] | null | undefined;

  constructor(
    readonly id: number,
    readonly type: string,
    private readonly line: string,
  ) {}

  get values(): string[] | null {
    if (this.split === undefined) {
      const r = readRecord(this.line);
      this.split = r ? splitArguments(r.args) : null;
    }
    return this.split;
  }
}

function parseAll(lines: readonly string[]): Map<number, ParsedRecord> {
  const byId = new Map<number, ParsedRecord>();
  for (const line of lines) {
    const head = readHead(line);
    if (head) byId.set(head.id, new ParsedRecord(head.id, upper(head.keyword), line));
  }
  return byId;
}

/** The ids of the records an IFC2X3 target withholds. */
export function withheldIdsOf(records: Iterable<{ id: number; type: string }>): Set<number> {
  const out = new Set<number>();
  for (const r of records) if (WITHHELD_TYPES.has(r.type)) out.add(r.id);
  return out;
}

function validDirection(record: ParsedRecord | undefined): boolean {
  if (!record || record.type !== 'IFCDIRECTION' || !record.values) return false;
  const inner = /^\s*\(([^()]*)\)\s*$/.exec(record.values[0] ?? '')?.[1];
  if (inner === undefined) return false;
  const parts = inner.split(',').map((p) => Number(p.trim()));
  return parts.length === 3 && parts.every(Number.isFinite) && parts.some((p) => p !== 0);
}

/**
 * The set-up a whole-model IFC2X3 <-> IFC4 export does before converting: member axes from the
 * profile-property relationships (IFC2X3 source) and the one-member product assignments that
 * become physical-to-analytical links (IFC4 source).
 */
export function prepareStructural(
  ctx: ConversionContext,
  records: ReadonlyMap<number, ParsedRecord>,
): void {
  if (ctx.source === 'IFC2X3' && ctx.target === 'IFC4') {
    const assigned = new Map<number, number | null>();
    for (const r of records.values()) {
      if (r.type !== 'IFCRELASSOCIATESPROFILEPROPERTIES' || r.values?.length !== 8) continue;
      const direction = referenceOf(r.values[7]!);
      if (direction === null || !validDirection(records.get(direction))) continue;
      for (const member of referenceList(r.values[4]!) ?? []) {
        const before = assigned.get(member);
        assigned.set(member, before === undefined || before === direction ? direction : null);
      }
    }
    for (const [member, direction] of assigned)
      if (direction !== null) ctx.axes.set(member, direction);
  }
  if (ctx.source === 'IFC4' && ctx.target === 'IFC2X3') {
    const ifc2x3 = schemaTable('IFC2X3');
    const mapped = (id: number): string | null => {
      const r = records.get(id);
      return r ? targetTypeOf(r.type, 'IFC4', 'IFC2X3') : null;
    };
    for (const r of records.values()) {
      if (r.type !== 'IFCRELASSIGNSTOPRODUCT' || r.values?.length !== 7 || !isUnset(r.values[5]))
        continue;
      const related = referenceList(r.values[4]!);
      const product = referenceOf(r.values[6]!);
      if (related?.length !== 1 || product === null) continue;
      const member = mapped(related[0]!);
      const element = mapped(product);
      if (!member || !element) continue;
      if (!ifc2x3.isA(member, 'IFCSTRUCTURALMEMBER') || !ifc2x3.isA(element, 'IFCELEMENT'))
        continue;
      ctx.replacements.set(r.id, {
        body: `IFCRELCONNECTSSTRUCTURALELEMENT(${join(r.values.slice(0, 4))},#${product},#${related[0]})`,
        notes: [
          'IfcRelAssignsToProduct linking one structural member to its element is written as IfcRelConnectsStructuralElement, the IFC2X3 physical-to-analytical link',
        ],
      });
    }
  }
  prepareVaryingActions(ctx, records);
}

// Records the structural set-up starts from; without one it has nothing to do.
const SET_UP_TYPES = new Set([
  'IFCRELASSOCIATESPROFILEPROPERTIES',
  'IFCRELASSIGNSTOPRODUCT',
  'IFCSTRUCTURALLINEARACTIONVARYING',
  'IFCSTRUCTURALPLANARACTIONVARYING',
  'IFCSTRUCTURALCURVEACTION',
  'IFCSTRUCTURALSURFACEACTION',
]);

interface VaryingPair {
  varying: string;
  action: string;
  loads: ReadonlySet<string>;
  minimum: number;
  predefined: ReadonlySet<string>;
}

const VARYING_PAIRS: readonly VaryingPair[] = [
  {
    varying: 'IFCSTRUCTURALLINEARACTIONVARYING',
    action: 'IFCSTRUCTURALCURVEACTION',
    loads: new Set(['IFCSTRUCTURALLOADLINEARFORCE', 'IFCSTRUCTURALLOADTEMPERATURE']),
    minimum: 2,
    predefined: new Set(['.NOTDEFINED.', '.LINEAR.', '.POLYGONAL.']),
  },
  {
    varying: 'IFCSTRUCTURALPLANARACTIONVARYING',
    action: 'IFCSTRUCTURALSURFACEACTION',
    loads: new Set(['IFCSTRUCTURALLOADPLANARFORCE', 'IFCSTRUCTURALLOADTEMPERATURE']),
    minimum: 3,
    predefined: new Set(['.NOTDEFINED.', '.BILINEAR.']),
  },
];

const UPGRADE_NOTE =
  'an IFC2X3 varying action is written as an IFC4 curve or surface action with PredefinedType NOTDEFINED and an IfcStructuralLoadConfiguration holding its loads without Locations; the IfcShapeAspect of its representation keeps the locations';
const DOWNGRADE_NOTE =
  'an IFC4 curve or surface action with an IfcStructuralLoadConfiguration is written as an IFC2X3 varying action, its locations taken from the one IfcShapeAspect of its representation; the configuration Name, Locations and the action PredefinedType have no slot in IFC2X3';

// Varying loads: IFC2X3 lists them on the action and its shape aspect, IFC4 in a load
// configuration. An action converts only when its one shape aspect and its loads agree.
function prepareVaryingActions(
  ctx: ConversionContext,
  records: ReadonlyMap<number, ParsedRecord>,
): void {
  const up = ctx.source === 'IFC2X3' && ctx.target === 'IFC4';
  const down = ctx.source === 'IFC4' && ctx.target === 'IFC2X3';
  if (!up && !down) return;
  const aspects = new Map<number, number[]>();
  for (const r of records.values()) {
    if (r.type !== 'IFCSHAPEASPECT' || !r.values) continue;
    const shape = referenceOf(r.values[4] ?? '');
    if (shape === null) continue;
    const list = aspects.get(shape) ?? [];
    list.push(r.id);
    aspects.set(shape, list);
  }
  const oneAspect = (action: ParsedRecord, loads: number): number | null => {
    const found = aspects.get(referenceOf(action.values![6]!) ?? -1) ?? [];
    if (found.length !== 1) return null;
    const representations = referenceList(records.get(found[0]!)?.values?.[0] ?? '');
    return representations?.length === loads ? found[0]! : null;
  };
  const sameKind = (pair: VaryingPair, loads: readonly number[]): boolean => {
    const types = new Set(loads.map((l) => records.get(l)?.type ?? ''));
    return loads.length >= pair.minimum && types.size === 1 && pair.loads.has([...types][0]!);
  };
  const configurations = new Map<number, number>();
  const actionTypes = new Set(VARYING_PAIRS.flatMap((p) => [p.varying, p.action]));
  for (const r of records.values()) {
    if (!actionTypes.has(r.type)) continue;
    const v = r.values;
    if (!v) continue;
    for (const pair of VARYING_PAIRS) {
      if (up && r.type === pair.varying && v.length === 14) {
        const first = referenceOf(v[7]!);
        const rest = referenceList(v[13]!);
        if (first === null || !rest) continue;
        const loads = [first, ...rest];
        const aspect = oneAspect(r, loads.length);
        if (aspect === null || referenceOf(v[12]!) !== aspect || !sameKind(pair, loads)) continue;
        const configuration = ctx.nextId++;
        const notes = [UPGRADE_NOTE];
        if (!isUnset(v[10]))
          notes.push(`${r.type}.CausedBy has no slot in IFC4; its value is omitted`);
        ctx.replacements.set(r.id, {
          before: [
            `#${configuration}=IFCSTRUCTURALLOADCONFIGURATION($,(${loads.map((l) => `#${l}`).join(',')}),$);`,
          ],
          body: `${pair.action}(${join([...v.slice(0, 7), `#${configuration}`, v[8]!, v[9]!, v[11]!, '.NOTDEFINED.'])})`,
          notes,
        });
      }
      if (down && r.type === pair.action && v.length === 12) {
        const configuration = referenceOf(v[7]!);
        const config = configuration === null ? undefined : records.get(configuration);
        if (config?.type !== 'IFCSTRUCTURALLOADCONFIGURATION' || !config.values) continue;
        const loads = referenceList(config.values[1] ?? '');
        if (!loads || !pair.predefined.has(v[11]!.trim().toUpperCase())) continue;
        const aspect = oneAspect(r, loads.length);
        if (aspect === null || !sameKind(pair, loads)) continue;
        const others = loads.slice(1).map((l) => `#${l}`);
        ctx.replacements.set(r.id, {
          body: `${pair.varying}(${join([...v.slice(0, 7), `#${loads[0]}`, v[8]!, v[9]!, '$', v[10]!, `#${aspect}`, `(${others.join(',')})`])})`,
          notes: [DOWNGRADE_NOTE],
        });
        configurations.set(config.id, r.id);
      }
    }
  }
  // A configuration is dropped with the conversion; a record it is not rewritten for would dangle.
  if (configurations.size === 0) return;
  for (const r of records.values()) {
    if (!r.values || ctx.replacements.has(r.id)) continue;
    for (const ref of referencedIds(r.values.join(',')))
      if (configurations.has(ref))
        throw new RecordConversionError(
          'IFCSTRUCTURALLOADCONFIGURATION shared with a non-converted referrer has no representation in IFC2X3',
        );
  }
}

export interface ConvertRecordsOptions extends ConversionOptions {
  /**
   * Withheld ids for an IFC2X3 target: computed from the records when absent; "none" converts
   * without them, and a record that would then be dropped fails the export.
   */
  withhold?: 'auto' | 'none';
  /** The first id of records the converter adds; default one above the highest id. */
  nextId?: number;
  /** The structural set-up, for a whole-model export without filters or applied edits. */
  structural?: boolean;
}

export interface ConvertRecordsResult {
  /** The converted lines, dropped records left out. */
  lines: string[];
  /** Ids of the records dropped. */
  dropped: number[];
  warnings: string[];
  context: ConversionContext;
}

/**
 * Converts the record lines of one export from `source` to `target`. The preferred IFC2X3
 * OwnerHistory defaults to the first IfcOwnerHistory among the lines.
 */
export function convertRecords(
  lines: readonly string[],
  options: ConvertRecordsOptions,
): ConvertRecordsResult {
  const ctx = new ConversionContext(options);
  if (ctx.source === ctx.target)
    return { lines: [...lines], dropped: [], warnings: [], context: ctx };
  // One cheap pass for ids and types; the records are kept whole only when the structural
  // set-up has something to look at.
  let highest = 0;
  let structural = false;
  const withheld = new Set<number>();
  for (const line of lines) {
    const head = readHead(line);
    if (!head) continue;
    if (head.id > highest) highest = head.id;
    const type = upper(head.keyword);
    if (ctx.target === 'IFC2X3') {
      if (
        ctx.ownerHistory === null &&
        options.ownerHistory === undefined &&
        type === 'IFCOWNERHISTORY'
      )
        ctx.ownerHistory = `#${head.id}`;
      if (WITHHELD_TYPES.has(type)) withheld.add(head.id);
    }
    if (SET_UP_TYPES.has(type)) structural = true;
  }
  if (ctx.target === 'IFC2X3' && options.withheldIds === undefined && options.withhold !== 'none')
    ctx.withheld = withheld;
  ctx.nextId = options.nextId ?? highest + 1;
  const pair =
    (ctx.source === 'IFC2X3' && ctx.target === 'IFC4') ||
    (ctx.source === 'IFC4' && ctx.target === 'IFC2X3');
  if (options.structural !== false && pair && structural) prepareStructural(ctx, parseAll(lines));
  const out: string[] = [];
  const dropped: number[] = [];
  for (const line of lines) {
    const converted = convertRecord(line, ctx);
    if (converted !== null) {
      out.push(converted);
      continue;
    }
    const r = readRecord(line);
    if (options.withhold === 'none')
      throw new RecordConversionError(
        `Internal error: schema conversion of #${r?.id ?? 0}=${r?.keyword.toUpperCase() ?? ''} returned null with no withheldRefIds supplied.`,
      );
    if (r) dropped.push(r.id);
  }
  return { lines: out, dropped, warnings: ctx.warnings(), context: ctx };
}

/** The FILE_SCHEMA token a target is written with. */
export function schemaToken(target: ConvertSchema): string {
  return target === 'IFC4X3' ? 'IFC4X3_ADD2' : target;
}

export interface ConvertFileResult extends ConvertRecordsResult {
  text: string;
}

/**
 * A whole STEP file in another schema: its DATA records converted one per line and the header's
 * schema token replaced; the rest of the header stays as written.
 */
export function convertStepFile(
  text: string,
  target: string,
  options: Omit<ConvertRecordsOptions, 'source' | 'target'> = {},
): ConvertFileResult {
  const schemaMatch = /FILE_SCHEMA\s*\(\s*\(\s*'([^']*)'/i.exec(text);
  const source = schemaMatch?.[1] ?? 'IFC4';
  const dataStart = /\bDATA\s*;/.exec(text);
  if (!dataStart) throw new RecordConversionError('The file has no DATA section.');
  const bodyStart = dataStart.index + dataStart[0].length;
  const endsec = text.lastIndexOf('ENDSEC;');
  if (endsec < bodyStart) throw new RecordConversionError('The DATA section is not closed.');
  const result = convertRecords(splitRecords(text.slice(bodyStart, endsec)), {
    ...options,
    source,
    target,
  });
  const tgt = canonicalSchema(target);
  const header = text
    .slice(0, bodyStart)
    .replace(
      /(FILE_SCHEMA\s*\(\s*\(\s*)'[^']*'/i,
      (_m, head: string) => `${head}'${schemaToken(tgt)}'`,
    );
  const out = `${header}\n${result.lines.join('\n')}\n${text.slice(endsec)}`;
  return { ...result, text: out.endsWith('\n') ? out : `${out}\n` };
}
