// The IDS view of a STEP model read in the page: records parsed on demand from the model's bytes,
// with one pass over the relationship records to find sets, types, classifications, materials
// and parents. Values keep their kind (a reference is not a number, 1. is a real), which the
// record reader of the panels does not need to tell apart.

import { decodeStepString, matchingParen, splitTopLevel } from '../entity_extractor';
import type { SchemaId, SchemaInfo } from '../parser/schema_info';
import type {
  AttributeRead,
  IdsModel,
  ModelClassification,
  ModelProperty,
  ModelPropertySet,
  ModelValue,
  PartOfRelation,
} from './model';
import { SI_PREFIXES } from '../units';

export type StepToken =
  | { k: 'null' }
  | { k: 'derived' }
  | { k: 'ref'; id: number }
  | { k: 'str'; v: string }
  | { k: 'num'; v: number; int: boolean }
  | { k: 'enum'; v: string }
  | { k: 'list'; items: StepToken[] }
  | { k: 'typed'; type: string; value: StepToken };

const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const TYPED = /^([A-Za-z][A-Za-z0-9_]*)\s*\(/;

export function parseToken(raw: string, depth = 0): StepToken {
  const t = raw.trim();
  if (t === '' || t === '$' || depth > 64) return { k: 'null' };
  if (t === '*') return { k: 'derived' };
  const c = t[0];
  if (c === "'") return { k: 'str', v: decodeStepString(t.slice(1, -1)) };
  if (c === '"') return { k: 'str', v: t.slice(1, -1) };
  if (c === '#') return { k: 'ref', id: Number(t.slice(1)) };
  if (c === '.') return { k: 'enum', v: t.slice(1, -1).toUpperCase() };
  if (c === '(') {
    const close = matchingParen(t, 0);
    const inner = t.slice(1, close < 0 ? t.length : close);
    return { k: 'list', items: splitTopLevel(inner).map((p) => parseToken(p, depth + 1)) };
  }
  const typed = TYPED.exec(t);
  if (typed) {
    const open = typed[0].length - 1;
    const close = matchingParen(t, open);
    return {
      k: 'typed',
      type: typed[1]!.toUpperCase(),
      value: parseToken(t.slice(open + 1, close < 0 ? t.length : close), depth + 1),
    };
  }
  if (NUMBER.test(t)) return { k: 'num', v: parseFloat(t), int: !/[.eE]/.test(t) };
  return { k: 'str', v: t };
}

export interface StepRecord {
  id: number;
  type: string;
  attrs: StepToken[];
}

const HEAD = /^#(\d+)\s*=\s*([A-Za-z_][A-Za-z0-9_]*)\s*\(/;

export function parseRecord(text: string): StepRecord | null {
  const head = HEAD.exec(text);
  if (!head) return null;
  const open = head[0].length - 1;
  const close = matchingParen(text, open);
  if (close < 0) return null;
  return {
    id: Number(head[1]),
    type: head[2]!.toUpperCase(),
    attrs: splitTopLevel(text.slice(open + 1, close)).map((p) => parseToken(p)),
  };
}

/** Where the records come from. */
export interface StepRecordSource {
  readonly schema: string;
  /** Upper-case type → ids in file order. */
  readonly byType: ReadonlyMap<string, readonly number[]>;
  recordText(id: number): string | null;
}

const BOOLEAN_TYPES = new Set(['IFCBOOLEAN']);
const LOGICAL_TYPES = new Set(['IFCLOGICAL']);

function refIds(t: StepToken | undefined): number[] {
  if (!t) return [];
  if (t.k === 'ref') return [t.id];
  if (t.k === 'list') return t.items.flatMap(refIds);
  return [];
}

function str(t: StepToken | undefined): string | null {
  if (!t) return null;
  if (t.k === 'str') return t.v;
  if (t.k === 'typed') return str(t.value);
  return null;
}

const QUANTITY_MEASURES: Record<string, string> = {
  IFCQUANTITYLENGTH: 'IFCLENGTHMEASURE',
  IFCQUANTITYAREA: 'IFCAREAMEASURE',
  IFCQUANTITYVOLUME: 'IFCVOLUMEMEASURE',
  IFCQUANTITYCOUNT: 'IFCCOUNTMEASURE',
  IFCQUANTITYWEIGHT: 'IFCMASSMEASURE',
  IFCQUANTITYTIME: 'IFCTIMEMEASURE',
  IFCQUANTITYNUMBER: 'IFCNUMERICMEASURE',
};

// Measures converted to SI before comparing, by the unit kind that governs them and its power.
const MEASURE_UNITS: Record<string, [string, number]> = {
  IFCLENGTHMEASURE: ['LENGTHUNIT', 1],
  IFCPOSITIVELENGTHMEASURE: ['LENGTHUNIT', 1],
  IFCNONNEGATIVELENGTHMEASURE: ['LENGTHUNIT', 1],
  IFCAREAMEASURE: ['AREAUNIT', 2],
  IFCVOLUMEMEASURE: ['VOLUMEUNIT', 3],
  IFCMASSMEASURE: ['MASSUNIT', 1],
  IFCTIMEMEASURE: ['TIMEUNIT', 1],
};

export class StepIdsModel implements IdsModel {
  readonly schema: SchemaId;
  private readonly cache = new Map<number, StepRecord | null>();
  private relationIndex: RelationIndex | null = null;
  private objects: number[] | null = null;
  private unitScales: Map<string, number> | null = null;

  constructor(
    private readonly source: StepRecordSource,
    private readonly info: SchemaInfo,
  ) {
    const s = source.schema.toUpperCase();
    this.schema = s.startsWith('IFC2X3')
      ? 'IFC2X3'
      : s.startsWith('IFC4X3') || s.startsWith('IFC5')
        ? 'IFC4X3'
        : 'IFC4';
  }

  record(id: number): StepRecord | null {
    const known = this.cache.get(id);
    if (known !== undefined) return known;
    const text = this.source.recordText(id);
    const rec = text === null ? null : parseRecord(text);
    if (this.cache.size > 200_000) this.cache.clear();
    this.cache.set(id, rec);
    return rec;
  }

  private attrIndex(type: string, name: string): number {
    const names = this.info.attributes(this.schema, type);
    return names ? names.indexOf(name) : -1;
  }

  /** An attribute's token by name; undefined when the class has no such attribute. */
  attr(rec: StepRecord, name: string): StepToken | undefined {
    const i = this.attrIndex(rec.type, name);
    return i < 0 ? undefined : (rec.attrs[i] ?? { k: 'null' });
  }

  isA(type: string, ancestor: string): boolean {
    return this.info.chain(this.schema, type).includes(ancestor);
  }

  objectIds(): readonly number[] {
    if (!this.objects) {
      const out: number[] = [];
      for (const [type, ids] of this.source.byType)
        if (
          this.isA(type, 'IFCOBJECTDEFINITION') &&
          !this.isA(type, 'IFCCONTEXT') &&
          type !== 'IFCPROJECT'
        )
          out.push(...ids);
        else if (type === 'IFCPROJECT') out.push(...ids);
      this.objects = out.sort((a, b) => a - b);
    }
    return this.objects;
  }

  idsOfClass(upper: string): readonly number[] {
    return this.source.byType.get(upper) ?? [];
  }

  className(id: number): string {
    return this.record(id)?.type ?? '';
  }

  classSpelling(id: number): string {
    const t = this.className(id);
    return this.info.spelling(t, this.schema) ?? t;
  }

  globalId(id: number): string {
    const rec = this.record(id);
    return (rec && str(this.attr(rec, 'GlobalId'))) ?? '';
  }

  name(id: number): string {
    const rec = this.record(id);
    return (rec && str(this.attr(rec, 'Name'))) ?? '';
  }

  private unitScale(kind: string): number {
    if (!this.unitScales) {
      this.unitScales = new Map();
      for (const project of [
        ...this.idsOfClass('IFCPROJECT'),
        ...this.idsOfClass('IFCPROJECTLIBRARY'),
      ]) {
        const rec = this.record(project);
        const units = rec ? this.attr(rec, 'UnitsInContext') : undefined;
        const assignment = refIds(units)[0];
        const ua = assignment === undefined ? null : this.record(assignment);
        for (const u of refIds(ua?.attrs[0])) {
          const unit = this.record(u);
          if (!unit || unit.type !== 'IFCSIUNIT') continue;
          const k = unit.attrs[1];
          const prefix = unit.attrs[2];
          if (k?.k !== 'enum') continue;
          const measure = Object.values(MEASURE_UNITS).find(([kk]) => kk === k.v);
          const power = measure ? measure[1] : 1;
          const p = prefix?.k === 'enum' ? (SI_PREFIXES[prefix.v] ?? 1) : 1;
          // A gram-based mass unit: SI mass is the kilogram.
          const massBase = k.v === 'MASSUNIT' ? 1e-3 : 1;
          this.unitScales.set(k.v, Math.pow(p, power) * massBase);
        }
        break;
      }
    }
    return this.unitScales.get(kind) ?? 1;
  }

  /** A token as a model value; null when it holds no scalar. */
  value(t: StepToken | undefined, ifcType?: string): ModelValue | null {
    if (!t) return null;
    switch (t.k) {
      case 'typed': {
        const inner = this.value(t.value, t.type);
        return inner;
      }
      case 'str':
        return { kind: 'string', value: t.v, ...(ifcType ? { ifcType } : {}) };
      case 'num': {
        let v = t.v;
        const unit = ifcType ? MEASURE_UNITS[ifcType] : undefined;
        if (unit) v *= this.unitScale(unit[0]);
        const integer = ifcType ? /INTEGER|COUNT/.test(ifcType) : t.int;
        return { kind: integer ? 'integer' : 'real', value: v, ...(ifcType ? { ifcType } : {}) };
      }
      case 'enum': {
        const typed = ifcType ? { ifcType } : {};
        if (t.v === 'T' || t.v === 'F') {
          const logical = ifcType ? LOGICAL_TYPES.has(ifcType) : false;
          return { kind: logical ? 'logical' : 'boolean', value: t.v === 'T', ...typed };
        }
        if (t.v === 'U' && (!ifcType || LOGICAL_TYPES.has(ifcType) || BOOLEAN_TYPES.has(ifcType)))
          return { kind: 'logical', value: null, ...typed };
        return { kind: 'enum', value: t.v, ...typed };
      }
      default:
        return null;
    }
  }

  attributeNames(id: number): readonly string[] {
    const rec = this.record(id);
    return (rec && this.info.attributes(this.schema, rec.type)) ?? [];
  }

  attribute(id: number, name: string): AttributeRead {
    const rec = this.record(id);
    if (!rec) return { kind: 'unknown-attribute' };
    const t = this.attr(rec, name);
    if (t === undefined) return { kind: 'unknown-attribute' };
    if (t.k === 'null' || t.k === 'derived') return { kind: 'null' };
    if (t.k === 'list') return { kind: 'list', empty: t.items.length === 0 };
    if (t.k === 'ref') return { kind: 'object' };
    if (t.k === 'typed' && (t.value.k === 'list' || t.value.k === 'ref')) return { kind: 'object' };
    const v = this.value(t);
    return v ? { kind: 'value', value: v } : { kind: 'null' };
  }

  private get relations(): RelationIndex {
    if (!this.relationIndex) {
      const build = this.relationBuild();
      for (const step of build.steps) for (const id of step.ids) step.visit(id);
      this.relationIndex = build.index;
    }
    return this.relationIndex;
  }

  /** Builds the relation index giving the page a turn now and then; `turn` may throw to stop. */
  async prepare(turn: () => Promise<void>): Promise<void> {
    if (this.relationIndex) return;
    const build = this.relationBuild();
    let n = 0;
    for (const step of build.steps)
      for (const id of step.ids) {
        if (++n % 200 === 0) await turn();
        if (this.relationIndex) return;
        step.visit(id);
      }
    this.relationIndex = build.index;
    this.objectIds();
  }

  private relationBuild(): {
    index: RelationIndex;
    steps: { ids: readonly number[]; visit: (id: number) => void }[];
  } {
    const r = new RelationIndex();
    const steps: { ids: readonly number[]; visit: (id: number) => void }[] = [];
    const each = (type: string, fn: (rec: StepRecord) => void) => {
      for (const [t, ids] of this.source.byType) {
        if (t !== type && !this.isA(t, type)) continue;
        steps.push({
          ids,
          visit: (id) => {
            const rec = this.record(id);
            if (rec) fn(rec);
          },
        });
      }
    };
    const ids = (rec: StepRecord, name: string) => refIds(this.attr(rec, name));
    each('IFCRELDEFINESBYPROPERTIES', (rec) => {
      if (rec.type === 'IFCRELDEFINESBYTYPE') return;
      for (const o of ids(rec, 'RelatedObjects'))
        for (const p of ids(rec, 'RelatingPropertyDefinition')) r.push(r.psets, o, p);
    });
    each('IFCRELDEFINESBYTYPE', (rec) => {
      for (const o of ids(rec, 'RelatedObjects'))
        for (const t of ids(rec, 'RelatingType')) r.types.set(o, t);
    });
    each('IFCRELASSOCIATESCLASSIFICATION', (rec) => {
      for (const o of ids(rec, 'RelatedObjects'))
        for (const c of ids(rec, 'RelatingClassification')) r.push(r.classifications, o, c);
    });
    each('IFCRELASSOCIATESMATERIAL', (rec) => {
      for (const o of ids(rec, 'RelatedObjects'))
        for (const m of ids(rec, 'RelatingMaterial')) r.push(r.materials, o, m);
    });
    const parent = (
      relation: PartOfRelation,
      type: string,
      childName: string,
      parentName: string,
    ) =>
      each(type, (rec) => {
        for (const c of ids(rec, childName))
          for (const p of ids(rec, parentName)) r.push(r.parentsOf(relation), c, p);
      });
    parent('IfcRelAggregates', 'IFCRELAGGREGATES', 'RelatedObjects', 'RelatingObject');
    parent('IfcRelNests', 'IFCRELNESTS', 'RelatedObjects', 'RelatingObject');
    parent('IfcRelAssignsToGroup', 'IFCRELASSIGNSTOGROUP', 'RelatedObjects', 'RelatingGroup');
    parent(
      'IfcRelContainedInSpatialStructure',
      'IFCRELCONTAINEDINSPATIALSTRUCTURE',
      'RelatedElements',
      'RelatingStructure',
    );
    parent(
      'IfcRelVoidsElement',
      'IFCRELVOIDSELEMENT',
      'RelatedOpeningElement',
      'RelatingBuildingElement',
    );
    parent(
      'IfcRelFillsElement',
      'IFCRELFILLSELEMENT',
      'RelatedBuildingElement',
      'RelatingOpeningElement',
    );
    return { index: r, steps };
  }

  typeOf(id: number): number | null {
    return this.relations.types.get(id) ?? null;
  }

  private throughType: Map<string, number[]> | null = null;

  // An IFC2X3 type object names the occurrence class the newer schemas gave the element.
  private aliasOfType(typeClass: string): string | null {
    if (this.schema !== 'IFC2X3' || !typeClass.endsWith('TYPE')) return null;
    const occurrence = typeClass.slice(0, -4);
    return !this.info.knows('IFC2X3', occurrence) && this.info.knows('IFC4', occurrence)
      ? occurrence
      : null;
  }

  classThroughType(id: number): string | null {
    if (this.schema !== 'IFC2X3') return null;
    const type = this.typeOf(id);
    return type === null ? null : this.aliasOfType(this.className(type));
  }

  idsThroughType(upper: string): readonly number[] {
    if (this.schema !== 'IFC2X3') return [];
    if (!this.throughType) {
      const index = new Map<string, number[]>();
      for (const [object, type] of this.relations.types) {
        const alias = this.aliasOfType(this.className(type));
        if (alias === null) continue;
        const list = index.get(alias);
        if (list) list.push(object);
        else index.set(alias, [object]);
      }
      for (const list of index.values()) list.sort((a, b) => a - b);
      this.throughType = index;
    }
    return this.throughType.get(upper) ?? [];
  }

  predefinedType(id: number): string | null {
    const own = this.ownPredefinedType(id);
    if (own !== null && own !== 'NOTDEFINED') return own;
    const type = this.typeOf(id);
    const inherited = type === null ? null : this.ownPredefinedType(type);
    if (inherited !== null && inherited !== 'NOTDEFINED') return inherited;
    return own;
  }

  private ownPredefinedType(id: number): string | null {
    const rec = this.record(id);
    if (!rec) return null;
    const t = this.attr(rec, 'PredefinedType');
    if (!t || t.k !== 'enum') return null;
    if (t.v !== 'USERDEFINED') return t.v;
    for (const name of ['ObjectType', 'ElementType', 'ProcessType', 'ResourceType']) {
      const s = str(this.attr(rec, name));
      if (s) return s;
    }
    return 'USERDEFINED';
  }

  private readProperty(rec: StepRecord): ModelProperty | null {
    const name = str(this.attr(rec, 'Name'));
    if (name === null) return null;
    const values: ModelValue[] = [];
    let dataType: string | null = null;
    const take = (t: StepToken | undefined) => {
      if (!t) return;
      if (t.k === 'list') return t.items.forEach(take);
      const v = this.value(t);
      if (v) {
        values.push(v);
        dataType ??= v.ifcType ?? null;
      }
    };
    const measure = QUANTITY_MEASURES[rec.type];
    if (measure) {
      const names = this.info.attributes(this.schema, rec.type) ?? [];
      const at = names.findIndex((n) => n.endsWith('Value'));
      const raw = rec.attrs[at];
      if (raw && raw.k === 'num') {
        const v = this.value({ k: 'typed', type: measure, value: raw });
        if (v) values.push(v);
      }
      return { name, values, dataType: measure, empty: values.length === 0 };
    }
    switch (rec.type) {
      case 'IFCPROPERTYSINGLEVALUE':
        take(this.attr(rec, 'NominalValue'));
        break;
      case 'IFCPROPERTYENUMERATEDVALUE':
        take(this.attr(rec, 'EnumerationValues'));
        break;
      case 'IFCPROPERTYLISTVALUE':
        take(this.attr(rec, 'ListValues'));
        break;
      case 'IFCPROPERTYBOUNDEDVALUE':
        take(this.attr(rec, 'UpperBoundValue'));
        take(this.attr(rec, 'LowerBoundValue'));
        take(this.attr(rec, 'SetPointValue'));
        break;
      case 'IFCPROPERTYTABLEVALUE':
        take(this.attr(rec, 'DefiningValues'));
        take(this.attr(rec, 'DefinedValues'));
        break;
      default:
        return { name, values, dataType: null, empty: false };
    }
    return { name, values, dataType, empty: values.length === 0 };
  }

  private readSet(id: number): ModelPropertySet | null {
    const rec = this.record(id);
    if (!rec) return null;
    const name = str(this.attr(rec, 'Name'));
    if (name === null) return null;
    const properties: ModelProperty[] = [];
    if (rec.type === 'IFCPROPERTYSET' || rec.type === 'IFCELEMENTQUANTITY') {
      const list = this.attr(rec, rec.type === 'IFCPROPERTYSET' ? 'HasProperties' : 'Quantities');
      for (const p of refIds(list)) {
        const prop = this.record(p);
        const read = prop ? this.readProperty(prop) : null;
        if (read) properties.push(read);
      }
    } else if (this.isA(rec.type, 'IFCPROPERTYSETDEFINITION')) {
      // A predefined set: its own attributes are its properties.
      const names = this.info.attributes(this.schema, rec.type) ?? [];
      const inherited = this.info.attributes(this.schema, 'IFCPROPERTYSETDEFINITION')?.length ?? 4;
      for (let i = inherited; i < names.length; i++) {
        const v = this.value(rec.attrs[i]);
        properties.push({
          name: names[i]!,
          values: v ? [v] : [],
          dataType: v?.ifcType ?? null,
          empty: !v,
        });
      }
    } else return null;
    return { name, properties };
  }

  propertySets(id: number): ModelPropertySet[] {
    const sets = new Map<string, ModelPropertySet>();
    const add = (setIds: readonly number[]) => {
      for (const s of setIds) {
        const set = this.readSet(s);
        if (!set) continue;
        const known = sets.get(set.name);
        if (!known) {
          sets.set(set.name, { name: set.name, properties: [...set.properties] });
          continue;
        }
        for (const p of set.properties) {
          const i = known.properties.findIndex((q) => q.name === p.name);
          if (i >= 0) known.properties[i] = p;
          else known.properties.push(p);
        }
      }
    };
    const type = this.typeOf(id);
    if (type !== null) add(this.typeSets(type));
    add(this.typeSets(id));
    add(this.relations.psets.get(id) ?? []);
    return [...sets.values()];
  }

  private typeSets(id: number): number[] {
    const rec = this.record(id);
    if (!rec || !this.isA(rec.type, 'IFCTYPEOBJECT')) return [];
    return refIds(this.attr(rec, 'HasPropertySets'));
  }

  classifications(id: number): ModelClassification[] {
    const type = this.typeOf(id);
    const own = this.readClassifications(this.relations.classifications.get(id) ?? []);
    const inherited =
      type === null ? [] : this.readClassifications(this.relations.classifications.get(type) ?? []);
    // The occurrence's classification in a system replaces its type's in that system.
    const ownSystems = new Set(own.map((c) => c.system));
    return [...own, ...inherited.filter((c) => !ownSystems.has(c.system))];
  }

  private readClassifications(refs: readonly number[]): ModelClassification[] {
    const out: ModelClassification[] = [];
    for (const ref of refs) {
      const values: string[] = [];
      const uris: string[] = [];
      let system: string | null = null;
      let at: number | undefined = ref;
      const seen = new Set<number>();
      while (at !== undefined && !seen.has(at)) {
        seen.add(at);
        const rec = this.record(at);
        if (!rec) break;
        if (rec.type === 'IFCCLASSIFICATIONREFERENCE') {
          const v = str(this.attr(rec, 'Identification')) ?? str(this.attr(rec, 'ItemReference'));
          if (v !== null) values.push(v);
          const uri = str(this.attr(rec, 'Location'));
          if (uri !== null) uris.push(uri);
          at = refIds(this.attr(rec, 'ReferencedSource'))[0];
        } else if (rec.type === 'IFCCLASSIFICATION') {
          system = str(this.attr(rec, 'Name'));
          const uri = str(this.attr(rec, 'Specification')) ?? str(this.attr(rec, 'Location'));
          if (uri !== null) uris.push(uri);
          break;
        } else break;
      }
      out.push({ system, values, uris });
    }
    return out;
  }

  materials(id: number): string[] {
    let assigned = this.relations.materials.get(id) ?? [];
    if (assigned.length === 0) {
      const type = this.typeOf(id);
      if (type !== null) assigned = this.relations.materials.get(type) ?? [];
    }
    const names: string[] = [];
    const seen = new Set<number>();
    const visit = (m: number) => {
      if (seen.has(m)) return;
      seen.add(m);
      const rec = this.record(m);
      if (!rec) return;
      const push = (attrName: string) => {
        const s = str(this.attr(rec, attrName));
        if (s !== null) names.push(s);
      };
      const follow = (attrName: string) => refIds(this.attr(rec, attrName)).forEach(visit);
      switch (rec.type) {
        case 'IFCMATERIAL':
          push('Name');
          push('Category');
          break;
        case 'IFCMATERIALLIST':
          follow('Materials');
          break;
        case 'IFCMATERIALLAYERSET':
          push('LayerSetName');
          follow('MaterialLayers');
          break;
        case 'IFCMATERIALLAYERSETUSAGE':
          follow('ForLayerSet');
          break;
        case 'IFCMATERIALLAYER':
        case 'IFCMATERIALLAYERWITHOFFSETS':
        case 'IFCMATERIALPROFILE':
        case 'IFCMATERIALPROFILEWITHOFFSETS':
        case 'IFCMATERIALCONSTITUENT':
          push('Name');
          push('Category');
          follow('Material');
          break;
        case 'IFCMATERIALPROFILESET':
          push('Name');
          follow('MaterialProfiles');
          break;
        case 'IFCMATERIALPROFILESETUSAGE':
        case 'IFCMATERIALPROFILESETUSAGETAPERING':
          follow('ForProfileSet');
          break;
        case 'IFCMATERIALCONSTITUENTSET':
          push('Name');
          follow('MaterialConstituents');
          break;
      }
    };
    assigned.forEach(visit);
    // An assignment whose details are unreadable still counts as having a material.
    if (assigned.length > 0 && names.length === 0) return [''];
    return names;
  }

  parents(id: number, relation: PartOfRelation): readonly number[] {
    return this.relations.parentsOf(relation).get(id) ?? [];
  }
}

class RelationIndex {
  readonly psets = new Map<number, number[]>();
  readonly types = new Map<number, number>();
  readonly classifications = new Map<number, number[]>();
  readonly materials = new Map<number, number[]>();
  private readonly parents = new Map<PartOfRelation, Map<number, number[]>>();

  push(map: Map<number, number[]>, key: number, value: number): void {
    const list = map.get(key);
    if (list) list.push(value);
    else map.set(key, [value]);
  }

  parentsOf(relation: PartOfRelation): Map<number, number[]> {
    let m = this.parents.get(relation);
    if (!m) this.parents.set(relation, (m = new Map()));
    return m;
  }
}
