// Reads IDS XML into the document model. Element names are matched by local name without regard
// to case, so hand-written files with odd prefixes or capitals still read; a DOCTYPE that declares
// entities is refused outright so that no entity is ever expanded.

import {
  IDSParseError,
  type Bounds,
  type EntityFacet,
  type Facet,
  type IdsDocument,
  type IdsValue,
  type Optionality,
  type PreviewUse,
  type Requirement,
  type Specification,
  XS_NAMESPACE,
} from './types';

export interface ParseOptions {
  /** Read the IDS 1.1 preview features instead of only noting them. */
  ids11?: boolean;
}

const TEXT_DECODER = new TextDecoder('utf-8');

export function stripBom(text: string): string {
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

/** True when a DOCTYPE with an internal subset declares entities. */
export function declaresEntities(text: string): boolean {
  const doctype = /<!DOCTYPE[^[>]*\[([\s\S]*?)\]\s*>/i.exec(text);
  return doctype !== null && /<!ENTITY/i.test(doctype[1] ?? '');
}

/** The XML document of an IDS text, or the parse error a user is shown. */
export function parseXml(input: string | Uint8Array | ArrayBuffer): Document {
  const raw =
    typeof input === 'string'
      ? input
      : TEXT_DECODER.decode(input instanceof Uint8Array ? input : new Uint8Array(input));
  const text = stripBom(raw);
  if (declaresEntities(text))
    throw new IDSParseError('Invalid XML format', 'entity declarations are not accepted');
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(text, 'application/xml');
  } catch (err) {
    throw new IDSParseError('Failed to parse IDS XML', err instanceof Error ? err.message : '');
  }
  const error = doc.getElementsByTagName('parsererror')[0];
  if (error) {
    const details = (error.textContent ?? '').trim().split('\n')[0]?.trim();
    throw new IDSParseError('Failed to parse IDS XML', details || undefined);
  }
  if (!doc.documentElement) throw new IDSParseError('Invalid XML format');
  return doc;
}

export function localName(el: Element): string {
  return (el.localName || el.nodeName.replace(/^.*:/, '')).toLowerCase();
}

export function children(el: Element, name?: string): Element[] {
  const out: Element[] = [];
  const want = name?.toLowerCase();
  for (let c = el.firstElementChild; c; c = c.nextElementSibling)
    if (want === undefined || localName(c) === want) out.push(c);
  return out;
}

export function child(el: Element, name: string): Element | undefined {
  return children(el, name)[0];
}

function text(el: Element | undefined): string | undefined {
  if (!el) return undefined;
  const t = el.textContent ?? '';
  return t;
}

function trimmedText(el: Element | undefined): string | undefined {
  const t = text(el)?.trim();
  return t ? t : undefined;
}

function attr(el: Element, name: string): string | undefined {
  if (el.hasAttribute(name)) return el.getAttribute(name) ?? undefined;
  const lower = name.toLowerCase();
  for (const a of Array.from(el.attributes))
    if (a.localName.toLowerCase() === lower) return a.value;
  return undefined;
}

/** The `xs:restriction` child; files that leave out the namespace still get theirs by name. */
function restrictionOf(el: Element): Element | undefined {
  for (let c = el.firstElementChild; c; c = c.nextElementSibling)
    if (c.namespaceURI === XS_NAMESPACE && c.localName === 'restriction') return c;
  return child(el, 'restriction');
}

const TEMPORAL_BASES = new Set(['date', 'datetime', 'time', 'duration']);

export function baseName(base: string | undefined): string {
  return (base ?? '').replace(/^.*:/, '').toLowerCase();
}

function boundValue(raw: string, base: string | undefined): number | string | null {
  const b = baseName(base);
  if (TEMPORAL_BASES.has(b)) return raw.trim();
  const n = Number(raw.trim());
  return raw.trim() !== '' && Number.isFinite(n) ? n : null;
}

const BOUND_NAMES = ['minInclusive', 'maxInclusive', 'minExclusive', 'maxExclusive'] as const;
const LENGTH_NAMES = ['length', 'minLength', 'maxLength', 'totalDigits', 'fractionDigits'] as const;

function readRestriction(el: Element): IdsValue {
  const base = attr(el, 'base');
  const parts: IdsValue[] = [];
  const enumeration = children(el, 'enumeration').map((e) => attr(e, 'value') ?? '');
  const patterns = children(el, 'pattern').map((e) => attr(e, 'value') ?? '');
  const bounds: Bounds = {};
  let hasBounds = false;
  for (const name of BOUND_NAMES) {
    const e = child(el, name);
    if (!e) continue;
    hasBounds = true;
    const v = boundValue(attr(e, 'value') ?? '', base);
    if (v === null) (bounds.unparseableFacets ??= []).push(name);
    else bounds[name] = v;
  }
  for (const name of LENGTH_NAMES) {
    const e = child(el, name);
    if (!e) continue;
    hasBounds = true;
    const n = Number(attr(e, 'value'));
    if (Number.isInteger(n) && n >= 0) bounds[name] = n;
    else (bounds.unparseableFacets ??= []).push(name);
  }
  const withBase = <T extends IdsValue>(v: T): T => (base === undefined ? v : { ...v, base });
  // The restriction's kinds in document order decide which one leads.
  const order: string[] = [];
  for (const c of children(el)) {
    const n = localName(c);
    const kind =
      n === 'enumeration'
        ? 'enumeration'
        : n === 'pattern'
          ? 'pattern'
          : n !== 'annotation'
            ? 'bounds'
            : null;
    if (kind && !order.includes(kind)) order.push(kind);
  }
  for (const kind of order) {
    if (kind === 'enumeration') parts.push(withBase({ kind: 'enumeration', values: enumeration }));
    else if (kind === 'pattern')
      parts.push(
        withBase({
          kind: 'pattern',
          pattern: patterns.length === 1 ? patterns[0]! : patterns.map((p) => `(?:${p})`).join('|'),
          patterns,
        }),
      );
    else if (kind === 'bounds' && hasBounds) parts.push(withBase({ kind: 'bounds', bounds }));
  }
  if (parts.length === 0) return withBase({ kind: 'enumeration', values: [] });
  const [first, ...rest] = parts;
  return rest.length ? ({ ...first!, and: rest } as IdsValue) : first!;
}

function readValue(el: Element | undefined): IdsValue | undefined {
  if (!el) return undefined;
  const simple = child(el, 'simpleValue');
  if (simple) return { kind: 'simple', value: text(simple) ?? '' };
  const restriction = restrictionOf(el);
  if (restriction) return readRestriction(restriction);
  return undefined;
}

/** Maps an IDS relation text to the relationship class it names. */
export function relationOf(raw: string): string | null {
  const u = raw.toUpperCase();
  if (u.includes('GROUP')) return 'IfcRelAssignsToGroup';
  if (u.includes('AGGREGATE')) return 'IfcRelAggregates';
  if (u.includes('CONTAINED') || u.includes('SPATIAL')) return 'IfcRelContainedInSpatialStructure';
  if (u.includes('NEST')) return 'IfcRelNests';
  if (u.includes('VOID')) return 'IfcRelVoidsElement';
  if (u.includes('FILL')) return 'IfcRelFillsElement';
  return null;
}

export function normaliseIfcVersion(raw: string): string | null {
  const v = raw.replace(/[^A-Za-z0-9]/g, '').toUpperCase();
  if (v === 'IFC2X3' || v === 'IFC4' || v === 'IFC4X3') return v;
  if (v === 'IFC4X3ADD2') return 'IFC4X3';
  if (v.startsWith('IFC4X3')) return 'IFC4X3';
  if (v.startsWith('IFC2X3')) return 'IFC2X3';
  if (v.startsWith('IFC4')) return 'IFC4';
  return null;
}

export function parseIfcVersions(raw: string | undefined): string[] {
  const out: string[] = [];
  for (const part of (raw ?? '').split(/\s+/)) {
    const v = part ? normaliseIfcVersion(part) : null;
    if (v && !out.includes(v)) out.push(v);
  }
  return out.length ? out : ['IFC4'];
}

interface Context {
  ids11: boolean;
  preview: PreviewUse[];
}

function readEntity(
  el: Element,
  ctx: Context,
  path: string,
  inApplicability: boolean,
): EntityFacet {
  const name = readValue(child(el, 'name'));
  if (!name) throw new IDSParseError('Entity facet must have a name element', path);
  const facet: EntityFacet = { type: 'entity', name };
  const pre = readValue(child(el, 'predefinedType'));
  if (pre) facet.predefinedType = pre;
  readInstructions(el, facet, ctx, path, inApplicability);
  return facet;
}

function readInstructions(
  el: Element,
  facet: { instructions?: string },
  ctx: Context,
  path: string,
  inApplicability: boolean,
): void {
  const instructions = attr(el, 'instructions');
  if (instructions === undefined) return;
  if (!inApplicability) facet.instructions = instructions;
  else {
    ctx.preview.push({ feature: 'instructions on an applicability facet', path });
    if (ctx.ids11) facet.instructions = instructions;
  }
}

function readUri(
  el: Element,
  facet: { uri?: string },
  ctx: Context,
  path: string,
  inApplicability: boolean,
): void {
  const uri = attr(el, 'uri');
  if (uri === undefined) return;
  if (!inApplicability) facet.uri = uri;
  else {
    ctx.preview.push({ feature: 'uri on an applicability facet', path });
    if (ctx.ids11) facet.uri = uri;
  }
}

function readFacet(
  el: Element,
  ctx: Context,
  path: string,
  inApplicability: boolean,
): Facet | null {
  switch (localName(el)) {
    case 'entity':
      return readEntity(el, ctx, path, inApplicability);
    case 'attribute': {
      const name = readValue(child(el, 'name'));
      if (!name) throw new IDSParseError('Attribute facet must have a name element', path);
      const value = readValue(child(el, 'value'));
      const f: Facet = { type: 'attribute', name, ...(value ? { value } : {}) };
      readInstructions(el, f, ctx, path, inApplicability);
      return f;
    }
    case 'property': {
      const propertySet = readValue(child(el, 'propertySet'));
      if (!propertySet)
        throw new IDSParseError('Property facet must have a propertySet element', path);
      const base = readValue(child(el, 'baseName'));
      if (!base) throw new IDSParseError('Property facet must have a baseName element', path);
      const f: Facet = { type: 'property', propertySet, baseName: base };
      const dt = attr(el, 'dataType');
      const dtEl = child(el, 'dataType');
      if (dt !== undefined) f.dataType = dt.trim();
      else if (dtEl) {
        const v = readValue(dtEl);
        if (v?.kind === 'simple') f.dataType = v.value.trim();
      }
      const value = readValue(child(el, 'value'));
      if (value) f.value = value;
      readUri(el, f, ctx, path, inApplicability);
      readInstructions(el, f, ctx, path, inApplicability);
      return f;
    }
    case 'classification': {
      const f: Facet = { type: 'classification' };
      const system = readValue(child(el, 'system'));
      const value = readValue(child(el, 'value'));
      if (system) f.system = system;
      if (value) f.value = value;
      readUri(el, f, ctx, path, inApplicability);
      readInstructions(el, f, ctx, path, inApplicability);
      return f;
    }
    case 'material': {
      const f: Facet = { type: 'material' };
      const value = readValue(child(el, 'value'));
      if (value) f.value = value;
      readUri(el, f, ctx, path, inApplicability);
      readInstructions(el, f, ctx, path, inApplicability);
      return f;
    }
    case 'partof': {
      const raw = attr(el, 'relation');
      const mapped = raw === undefined ? null : relationOf(raw);
      const f: Facet = {
        type: 'partOf',
        relation: mapped ?? 'IfcRelContainedInSpatialStructure',
        anyRelation: raw === undefined,
      };
      if (raw !== undefined && mapped === null) f.rawRelation = raw;
      const entityEl = child(el, 'entity');
      if (entityEl) f.entity = readEntity(entityEl, ctx, `${path}/entity`, inApplicability);
      const nested = children(el).filter((c) => localName(c) !== 'entity');
      if (nested.length) {
        ctx.preview.push({ feature: 'facets nested in partOf', path });
        if (ctx.ids11) {
          f.facets = [];
          nested.forEach((c, i) => {
            const n = readFacet(c, ctx, `${path}/${localName(c)}[${i}]`, inApplicability);
            if (n) f.facets!.push(n);
          });
        }
      }
      readInstructions(el, f, ctx, path, inApplicability);
      return f;
    }
    default:
      return null;
  }
}

function occurs(raw: string | undefined): number | 'unbounded' | undefined {
  if (raw === undefined) return undefined;
  const t = raw.trim();
  if (t === 'unbounded') return 'unbounded';
  const n = Number(t);
  return t !== '' && Number.isInteger(n) && n >= 0 ? n : undefined;
}

function optionalityOf(el: Element): { optionality: Optionality; raw?: string } {
  const raw = attr(el, 'cardinality');
  if (raw !== undefined) {
    const known = ['required', 'optional', 'prohibited'];
    if (known.includes(raw)) return { optionality: raw as Optionality };
    const lower = raw.trim().toLowerCase();
    if (known.includes(lower)) return { optionality: lower as Optionality };
    return { optionality: 'required', raw };
  }
  const min = occurs(attr(el, 'minOccurs'));
  const max = occurs(attr(el, 'maxOccurs'));
  if (min === 0 && max === 0) return { optionality: 'prohibited' };
  if (min === 0) return { optionality: 'optional' };
  return { optionality: 'required' };
}

function readSpecification(el: Element, index: number, ctx: Context): Specification {
  const path = `/ids/specifications/specification[${index}]`;
  const identifier = attr(el, 'identifier');
  const versionRaw = attr(el, 'ifcVersion');
  const spec: Specification = {
    id: identifier || `spec-${index}`,
    name: attr(el, 'name') || `Specification ${index + 1}`,
    ifcVersions: parseIfcVersions(versionRaw),
    applicability: { facets: [] },
    requirements: [],
  };
  if (identifier) spec.identifier = identifier;
  if (versionRaw !== undefined) spec.ifcVersionRaw = versionRaw;
  const description = attr(el, 'description');
  if (description !== undefined) spec.description = description;
  const instructions = attr(el, 'instructions');
  if (instructions !== undefined) spec.instructions = instructions;

  const app = child(el, 'applicability');
  if (app) {
    children(app).forEach((c, i) => {
      const f = readFacet(c, ctx, `${path}/applicability/${localName(c)}[${i}]`, true);
      if (f) spec.applicability.facets.push(f);
    });
  }
  const min = occurs(app ? attr(app, 'minOccurs') : undefined) ?? occurs(attr(el, 'minOccurs'));
  const max = occurs(app ? attr(app, 'maxOccurs') : undefined) ?? occurs(attr(el, 'maxOccurs'));
  if (typeof min === 'number') spec.minOccurs = min;
  else if (app || max !== undefined) spec.minOccurs = 1;
  if (max !== undefined) spec.maxOccurs = max;

  const req = child(el, 'requirements');
  if (req) {
    const description = attr(req, 'description');
    children(req).forEach((c, i) => {
      const facet = readFacet(c, ctx, `${path}/requirements/${localName(c)}[${i}]`, false);
      if (!facet) return;
      const { optionality, raw } = optionalityOf(c);
      const r: Requirement = { id: `req-${spec.requirements.length}`, facet, optionality };
      if (raw !== undefined) r.cardinalityRaw = raw;
      if (description !== undefined) r.description = description;
      const ins = attr(c, 'instructions');
      if (ins !== undefined) r.instructions = ins;
      spec.requirements.push(r);
    });
  }
  return spec;
}

/** Parses an IDS text or its bytes; throws `IDSParseError` with the message a user is shown. */
export function parseIds(
  input: string | Uint8Array | ArrayBuffer,
  options: ParseOptions = {},
): IdsDocument {
  const doc = parseXml(input);
  const root = doc.documentElement;
  if (localName(root) !== 'ids')
    throw new IDSParseError(
      `Invalid root element: expected "ids", got "${root.localName || root.nodeName}"`,
    );
  const ctx: Context = { ids11: options.ids11 === true, preview: [] };
  const infoEl = child(root, 'info');
  const info: IdsDocument['info'] = {
    title: trimmedText(infoEl && child(infoEl, 'title')) ?? 'Untitled IDS',
  };
  if (infoEl)
    for (const key of [
      'copyright',
      'version',
      'description',
      'author',
      'date',
      'purpose',
      'milestone',
    ] as const) {
      const v = trimmedText(child(infoEl, key));
      if (v !== undefined) info[key] = v;
    }
  const specsEl = child(root, 'specifications');
  const specifications = specsEl
    ? children(specsEl, 'specification').map((s, i) => readSpecification(s, i, ctx))
    : [];
  const out: IdsDocument = { info, specifications };
  const location = root.getAttributeNS(
    'http://www.w3.org/2001/XMLSchema-instance',
    'schemaLocation',
  );
  if (location) out.schemaLocation = location;
  if (ctx.preview.length) out.previewFeatures = ctx.preview;
  return out;
}
