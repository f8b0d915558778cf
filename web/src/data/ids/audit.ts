// Checks an IDS file before it is used: its structure against the IDS schema's rules, the values
// of cardinalities and restrictions, the safety of its patterns, and its entity, predefined-type,
// attribute and data-type names against the IFC schemas of each specification's versions.
// Errors block a run; warnings do not.

import { loadSchemaInfo } from '../parser/columnar';
import type { SchemaId, SchemaInfo } from '../parser/schema_info';
import {
  allDataTypes,
  entities,
  xmlValueTypes,
  type EntityRecord,
  type XmlValueTypeRecord,
} from '../schema/schema_tables';
import { guardRegex } from '../filter/regex_guard';
import { baseName, child, children, localName, parseIds, parseXml } from './parse';
import { IDSParseError, type IdsDocument, type IdsValue, type Specification } from './types';
import { listedValues, textMatches, xsdNumber } from './values';
import { translateXsdPattern } from './xsd_regex';
import { parseTemporal, type TemporalBase } from './xsd_temporal';

export type IssueSeverity = 'error' | 'warning';

export interface AuditIssue {
  severity: IssueSeverity;
  code: string;
  message: string;
  path: string;
  facetType?: string;
  detail?: string;
  line?: number;
}

export interface AuditResult {
  status: 'valid' | 'invalid' | 'warnings';
  issues: AuditIssue[];
  /** Checks this build cannot make (their tables are empty), by code. */
  notChecked: string[];
}

/** What the IFC checks read; loaded once. */
export interface AuditTables {
  info: SchemaInfo;
  records: Map<SchemaId, Map<string, EntityRecord>>;
  xmlTypes: Map<SchemaId, Map<string, XmlValueTypeRecord>>;
  /** Upper-case data type name → XSD backing type, per schema. */
  dataTypes: Map<SchemaId, Map<string, string | undefined>>;
  /** Property-set templates known, by schema; empty in this build. */
  psetTemplates: Map<SchemaId, Set<string>>;
}

let tables: Promise<AuditTables> | null = null;

export function loadAuditTables(): Promise<AuditTables> {
  tables ??= (async () => {
    const info = await loadSchemaInfo();
    const records = new Map<SchemaId, Map<string, EntityRecord>>();
    const xmlTypes = new Map<SchemaId, Map<string, XmlValueTypeRecord>>();
    const dataTypes = new Map<SchemaId, Map<string, string | undefined>>();
    for (const id of ['IFC2X3', 'IFC4', 'IFC4X3'] as SchemaId[]) {
      const e = await entities(id);
      if (e.ok) records.set(id, new Map(e.value.map((r) => [r.name.toUpperCase(), r])));
      const x = await xmlValueTypes(id);
      if (x.ok) xmlTypes.set(id, new Map(x.value.map((r) => [r.name, r])));
      dataTypes.set(
        id,
        new Map(
          allDataTypes()
            .filter((d) => d.versions.includes(id))
            .map((d) => [d.name.toUpperCase(), d.backingType]),
        ),
      );
    }
    return { info, records, xmlTypes, dataTypes, psetTemplates: new Map() };
  })().catch((err: unknown) => {
    tables = null;
    throw err;
  });
  return tables;
}

const SET_DEPENDENT = ['E_IFC_PROP_NOT_IN_PSET', 'W_IFC_PSET_RESERVED_PREFIX'];
const IFC_VERSIONS = new Set(['IFC2X3', 'IFC4', 'IFC4X3_ADD2']);
const FACETS = new Set(['entity', 'partof', 'classification', 'attribute', 'property', 'material']);
const RELATIONS = new Set([
  'IFCRELAGGREGATES',
  'IFCRELASSIGNSTOGROUP',
  'IFCRELCONTAINEDINSPATIALSTRUCTURE',
  'IFCRELNESTS',
  'IFCRELVOIDSELEMENT',
  'IFCRELFILLSELEMENT',
  'IFCRELVOIDSELEMENT IFCRELFILLSELEMENT',
]);

/** Elements below `root` in document order; the live tag collections are slow to walk. */
function descendants(root: Element, self: boolean): Element[] {
  const out: Element[] = self ? [root] : [];
  const walk = (el: Element) => {
    for (let c = el.firstElementChild; c; c = c.nextElementSibling) {
      out.push(c);
      walk(c);
    }
  };
  walk(root);
  return out;
}

/** Line of each start tag, in document order (the order of getElementsByTagName('*')). */
function startTagLines(text: string): number[] {
  const lines: number[] = [];
  let line = 1;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) line++;
    else if (c === 60 /* < */) {
      const n = text[i + 1];
      if (n === '!') {
        const end = text.startsWith('<!--', i)
          ? text.indexOf('-->', i)
          : text.startsWith('<![CDATA[', i)
            ? text.indexOf(']]>', i)
            : text.indexOf('>', i);
        const stop = end < 0 ? text.length : end;
        for (let k = i; k < stop; k++) if (text.charCodeAt(k) === 10) line++;
        i = stop;
      } else if (n === '?') {
        const end = text.indexOf('?>', i);
        i = end < 0 ? text.length : end;
      } else if (n !== '/') lines.push(line);
    }
  }
  return lines;
}

function lexicalOk(xsd: string, value: string): boolean {
  switch (xsd.replace(/^xs:/, '').toLowerCase()) {
    case 'boolean':
      return value === 'true' || value === 'false' || value === '0' || value === '1';
    case 'integer':
    case 'long':
    case 'int':
    case 'short':
    case 'nonnegativeinteger':
    case 'positiveinteger':
      return /^[+-]?\d+$/.test(value.trim());
    case 'double':
    case 'float':
    case 'decimal':
      return xsdNumber(value) !== null || /^(INF|-INF|NaN)$/.test(value.trim());
    case 'date':
    case 'datetime':
    case 'time':
    case 'duration':
      return parseTemporal(xsd.replace(/^xs:/, '').toLowerCase() as TemporalBase, value) !== null;
    default:
      return true;
  }
}

class Auditor {
  readonly issues: AuditIssue[] = [];
  private readonly lineOf = new Map<Element, number>();

  constructor(
    private readonly t: AuditTables,
    text: string,
    private readonly xml: Document,
  ) {
    const lines = startTagLines(text);
    descendants(xml.documentElement, true).forEach((el, i) => {
      const l = lines[i];
      if (l !== undefined) this.lineOf.set(el, l);
    });
  }

  add(
    severity: IssueSeverity,
    code: string,
    message: string,
    path: string,
    el?: Element,
    facetType?: string,
  ): void {
    const issue: AuditIssue = { severity, code, message, path };
    const line = el ? this.lineOf.get(el) : undefined;
    if (line !== undefined) issue.line = line;
    if (facetType) issue.facetType = facetType;
    this.issues.push(issue);
  }

  structure(): void {
    const root = this.xml.documentElement;
    const info = child(root, 'info');
    if (!info)
      this.add(
        'error',
        'E_XSD_STRUCTURE',
        'The ids element must have an info element',
        '/ids',
        root,
      );
    else if (!child(info, 'title'))
      this.add('error', 'E_XSD_STRUCTURE', 'The info element must have a title', '/ids/info', info);
    const specs = child(root, 'specifications');
    if (!specs || children(specs, 'specification').length === 0) {
      this.add(
        'error',
        'E_XSD_STRUCTURE',
        'The ids element must have at least one specification',
        '/ids',
        specs ?? root,
      );
      return;
    }
    children(specs, 'specification').forEach((s, i) =>
      this.specificationElement(s, `/ids/specifications/specification[${i}]`),
    );
  }

  private specificationElement(s: Element, path: string): void {
    if (!s.hasAttribute('name'))
      this.add(
        'error',
        'E_XSD_REQUIRED_ATTR',
        'A specification must have a name attribute',
        path,
        s,
      );
    const version = s.getAttribute('ifcVersion');
    if (version === null)
      this.add(
        'error',
        'E_XSD_REQUIRED_ATTR',
        'A specification must have an ifcVersion attribute',
        path,
        s,
      );
    else
      for (const v of version.split(/\s+/).filter(Boolean))
        if (!IFC_VERSIONS.has(v))
          this.add(
            'error',
            'E_XSD_ENUM',
            `ifcVersion "${v}" is not one of IFC2X3, IFC4, IFC4X3_ADD2`,
            path,
            s,
          );
    const app = child(s, 'applicability');
    if (!app)
      this.add(
        'error',
        'E_XSD_STRUCTURE',
        'A specification must have an applicability element',
        path,
        s,
      );
    else {
      for (const name of ['minOccurs', 'maxOccurs']) {
        const raw = app.getAttribute(name);
        if (raw === null) continue;
        const ok = /^\d+$/.test(raw) || (name === 'maxOccurs' && raw === 'unbounded');
        if (!ok)
          this.add(
            'error',
            'E_XSD_PATTERN',
            `${name} "${raw}" is not a valid value`,
            `${path}/applicability`,
            app,
          );
      }
      children(app).forEach((f, i) =>
        this.facetElement(f, `${path}/applicability/${localName(f)}[${i}]`, false),
      );
    }
    const req = child(s, 'requirements');
    if (req)
      children(req).forEach((f, i) =>
        this.facetElement(f, `${path}/requirements/${localName(f)}[${i}]`, true),
      );
  }

  private facetElement(f: Element, path: string, requirement: boolean): void {
    const name = localName(f);
    if (!FACETS.has(name)) {
      this.add('error', 'E_XSD_STRUCTURE', `Unexpected element ${f.localName}`, path, f);
      return;
    }
    if (requirement) {
      const raw = f.getAttribute('cardinality');
      const allowed =
        name === 'partof' ? ['required', 'prohibited'] : ['required', 'optional', 'prohibited'];
      if (raw !== null && !allowed.includes(raw))
        this.add(
          'error',
          'E_CARDINALITY_INVALID',
          `@cardinality="${raw}" is not a valid value; expected one of ${allowed.join(', ')}`,
          path,
          f,
          name,
        );
    }
    if (name === 'partof') {
      const rel = f.getAttribute('relation');
      if (rel !== null && !RELATIONS.has(rel))
        this.add(
          'error',
          'E_IFC_PARTOF_RELATION',
          `partOf relation "${rel}" is not one the IDS allows`,
          path,
          f,
          'partOf',
        );
    }
    for (const c of descendants(f, false)) {
      if (localName(c) !== 'restriction') continue;
      this.restrictionElement(c, `${path}/${localName(c.parentElement!)}`, name);
    }
  }

  private restrictionElement(r: Element, path: string, facetType: string): void {
    const base = r.getAttribute('base');
    const b = baseName(base ?? undefined);
    const enums = children(r, 'enumeration');
    if (r.children.length === 0)
      this.add(
        'error',
        'E_RESTRICTION_EMPTY',
        'xs:enumeration must have at least one value',
        path,
        r,
        facetType,
      );
    for (const e of enums) {
      const v = e.getAttribute('value') ?? '';
      if (base && !lexicalOk(b, v))
        this.add(
          'error',
          'E_RESTRICTION_VALUE_MISMATCH',
          `"${v}" is not a valid ${base} value`,
          path,
          e,
          facetType,
        );
    }
    for (const p of children(r, 'pattern')) {
      const v = p.getAttribute('value') ?? '';
      const guard = guardRegex(v);
      if (!guard.ok) this.add('error', 'E_REGEX_UNSAFE', guard.message, path, p, facetType);
      else {
        const t = translateXsdPattern(v);
        if (!t.ok)
          this.add(
            'warning',
            'W_REGEX_UNVERIFIED',
            `Pattern ${JSON.stringify(v)} cannot be checked: ${t.reason}; it matches nothing`,
            path,
            p,
            facetType,
          );
      }
    }
    const bound = (n: string): string | null => child(r, n)?.getAttribute('value') ?? null;
    for (const n of ['minInclusive', 'maxInclusive', 'minExclusive', 'maxExclusive']) {
      const v = bound(n);
      if (v === null) continue;
      if (!lexicalOk(b || 'double', v))
        this.add(
          'error',
          'E_RESTRICTION_FACET_UNPARSEABLE',
          `xs:${n} "${v}" cannot be read as ${base ?? 'a number'}`,
          path,
          child(r, n),
          facetType,
        );
    }
    for (const n of ['length', 'minLength', 'maxLength', 'totalDigits', 'fractionDigits']) {
      const v = bound(n);
      if (v !== null && !/^\d+$/.test(v.trim()))
        this.add(
          'error',
          'E_RESTRICTION_FACET_UNPARSEABLE',
          `xs:${n} "${v}" is not a non-negative integer`,
          path,
          child(r, n),
          facetType,
        );
    }
    const lo = xsdNumber(bound('minInclusive') ?? bound('minExclusive') ?? '');
    const hi = xsdNumber(bound('maxInclusive') ?? bound('maxExclusive') ?? '');
    if (lo !== null && hi !== null && lo > hi)
      this.add(
        'error',
        'E_RESTRICTION_RANGE',
        `The lower bound ${lo} is above the upper bound ${hi}`,
        path,
        r,
        facetType,
      );
  }

  // ---- IFC checks, on the parsed document ----

  private record(v: SchemaId, upper: string): EntityRecord | undefined {
    return this.t.records.get(v)?.get(upper);
  }

  private predefinedTypes(v: SchemaId, upper: string): string[] | null {
    let at = this.record(v, upper);
    const seen = new Set<string>();
    while (at && !seen.has(at.name)) {
      seen.add(at.name);
      if (at.predefinedTypes.length) return at.predefinedTypes;
      at = at.parent ? this.record(v, at.parent.toUpperCase()) : undefined;
    }
    return null;
  }

  private entityNames(value: IdsValue, path: string, facetType: string): string[] | null {
    const names = listedValues(value);
    if (!names) return null;
    for (const n of names)
      if (n !== n.toUpperCase())
        this.add(
          'error',
          'E_IFC_ENTITY_CASE',
          `Entity name "${n}" must be written in upper case (${n.toUpperCase()})`,
          path,
          undefined,
          facetType,
        );
    return names.map((n) => n.toUpperCase());
  }

  private checkEntityFacet(
    name: IdsValue,
    predefined: IdsValue | undefined,
    versions: SchemaId[],
    path: string,
    facetType: string,
  ): string[] | null {
    const names = this.entityNames(name, path, facetType);
    if (!names) return null;
    for (const n of names) {
      const missing = versions.filter((v) => !this.record(v, n));
      if (missing.length)
        this.add(
          'error',
          'E_IFC_ENTITY_UNKNOWN',
          `Entity ${n} does not exist in ${missing.join(', ')}`,
          path,
          undefined,
          facetType,
        );
      if (!predefined || missing.length) continue;
      const wanted = listedValues(predefined);
      for (const v of versions) {
        const types = this.predefinedTypes(v, n);
        if (!types) {
          this.add(
            'error',
            'E_IFC_PREDEF_TYPE_INVALID',
            `Entity ${n} has no predefined type in ${v}`,
            path,
            undefined,
            facetType,
          );
          continue;
        }
        if (!wanted || types.includes('USERDEFINED')) continue;
        for (const w of wanted)
          if (!types.includes(w))
            this.add(
              'error',
              'E_IFC_PREDEF_TYPE_INVALID',
              `Predefined type ${w} is not one of ${n}'s in ${v}`,
              path,
              undefined,
              facetType,
            );
      }
    }
    return names;
  }

  private xmlType(
    v: SchemaId,
    entity: string,
    attribute: string,
  ): { simple: boolean; xsd?: string } | null {
    const rec = this.t.xmlTypes.get(v)?.get(attribute);
    if (!rec) return null;
    for (const c of this.t.info.chain(v, entity)) {
      const spelled = this.record(v, c)?.name;
      if (!spelled) continue;
      if (rec.simpleValueEntities.includes(spelled)) {
        const xsd = rec.xsdTypesByEntity[spelled];
        return xsd ? { simple: true, xsd } : { simple: true };
      }
      if (rec.complexEntities.includes(spelled)) return { simple: false };
    }
    return null;
  }

  private valueTexts(value: IdsValue | undefined): string[] {
    if (!value) return [];
    return listedValues(value) ?? [];
  }

  specification(spec: Specification, index: number): void {
    const path = `/ids/specifications/specification[${index}]`;
    const versions = spec.ifcVersions.map((v) => (v === 'IFC4X3' ? 'IFC4X3' : v)) as SchemaId[];
    let applicable: string[] | null = null;
    spec.applicability.facets.forEach((f, i) => {
      const p = `${path}/applicability/${f.type}[${i}]`;
      if (f.type === 'entity') {
        const names = this.checkEntityFacet(f.name, f.predefinedType, versions, p, 'entity');
        applicable ??= names;
      } else this.facetNames(f, versions, p, null);
    });
    spec.requirements.forEach((r, i) => {
      const p = `${path}/requirements/${r.facet.type}[${i}]`;
      const f = r.facet;
      if (f.type === 'entity') {
        const names = this.checkEntityFacet(f.name, f.predefinedType, versions, p, 'entity');
        if (applicable && r.optionality !== 'prohibited') {
          const possible = applicable.some((a) =>
            names ? names.includes(a) : textMatches(f.name, a, { caseInsensitive: true }),
          );
          if (!possible)
            this.add(
              'error',
              'E_IFC_ENTITY_IMPOSSIBLE',
              `No element can be ${describeNames(applicable)} and ${names ? describeNames(names) : 'match the requirement'} at once`,
              p,
              undefined,
              'entity',
            );
        }
      } else this.facetNames(f, versions, p, applicable);
    });
  }

  private facetNames(
    f: Specification['requirements'][number]['facet'],
    versions: SchemaId[],
    path: string,
    applicable: string[] | null,
  ): void {
    if (f.type === 'partOf') {
      if (f.entity)
        this.checkEntityFacet(f.entity.name, f.entity.predefinedType, versions, path, 'partOf');
      if (f.rawRelation !== undefined)
        this.add(
          'error',
          'E_IFC_PARTOF_RELATION',
          `partOf relation "${f.rawRelation}" is not known`,
          path,
          undefined,
          'partOf',
        );
      return;
    }
    if (f.type === 'attribute') {
      const names = listedValues(f.name);
      if (!names || !applicable) return;
      for (const v of versions)
        for (const e of applicable) {
          const attrs = this.t.info.attributes(v, e);
          if (!attrs) continue;
          for (const n of names) {
            if (!attrs.includes(n)) {
              this.add(
                'error',
                'E_IFC_ATTR_UNKNOWN_FOR_ENTITY',
                `${e} has no attribute ${n} in ${v}`,
                path,
                undefined,
                'attribute',
              );
              continue;
            }
            if (!f.value) continue;
            const type = this.xmlType(v, e, n);
            if (type && !type.simple)
              this.add(
                'error',
                'E_IFC_DATATYPE_UNKNOWN',
                `Attribute ${n} of ${e} holds no simple value, so a value cannot be checked`,
                path,
                undefined,
                'attribute',
              );
            else if (type?.xsd)
              for (const value of this.valueTexts(f.value))
                if (!lexicalOk(type.xsd, value))
                  this.add(
                    'error',
                    'E_RESTRICTION_VALUE_MISMATCH',
                    `"${value}" is not a valid ${type.xsd} value for ${e}.${n}`,
                    path,
                    undefined,
                    'attribute',
                  );
          }
        }
      return;
    }
    if (f.type === 'property' && f.dataType) {
      const dt = f.dataType.toUpperCase();
      for (const v of versions) {
        const types = this.t.dataTypes.get(v);
        if (!types) continue;
        if (!types.has(dt)) {
          this.add(
            'error',
            'E_IFC_DATATYPE_UNKNOWN',
            `Data type ${f.dataType} does not exist in ${v}`,
            path,
            undefined,
            'property',
          );
          continue;
        }
        const backing = types.get(dt);
        if (!backing) continue;
        for (const value of this.valueTexts(f.value))
          if (!lexicalOk(backing, value))
            this.add(
              'error',
              'E_RESTRICTION_VALUE_MISMATCH',
              `"${value}" is not a valid ${f.dataType} value (${backing})`,
              path,
              undefined,
              'property',
            );
        const base = f.value && 'base' in f.value ? f.value.base : undefined;
        if (base && f.value?.kind !== 'pattern' && !compatibleBase(backing, base))
          this.add(
            'warning',
            'W_IFC_DATATYPE_MISMATCH',
            `Restriction base ${base} does not suit ${f.dataType} (${backing})`,
            path,
            undefined,
            'property',
          );
      }
    }
  }
}

function describeNames(names: string[]): string {
  return names.length === 1 ? names[0]! : `one of ${names.join(', ')}`;
}

function compatibleBase(backing: string, base: string): boolean {
  const numeric = new Set(['double', 'float', 'decimal', 'integer', 'long', 'int']);
  const a = baseName(backing);
  const b = baseName(base);
  return a === b || (numeric.has(a) && numeric.has(b));
}

/** Audits an IDS text. */
export async function auditIds(text: string, given?: AuditTables): Promise<AuditResult> {
  const notChecked = SET_DEPENDENT;
  let xml: Document;
  try {
    xml = parseXml(text);
  } catch (err) {
    const message =
      err instanceof IDSParseError
        ? err.message + (err.details ? `: ${err.details}` : '')
        : String(err);
    return {
      status: 'invalid',
      issues: [{ severity: 'error', code: 'E_PARSE_UNKNOWN', message, path: '/' }],
      notChecked,
    };
  }
  const t = given ?? (await loadAuditTables());
  const a = new Auditor(t, text, xml);
  if (localName(xml.documentElement) !== 'ids') {
    a.add(
      'error',
      'E_XSD_STRUCTURE',
      `Invalid root element: expected "ids", got "${xml.documentElement.localName}"`,
      '/',
      xml.documentElement,
    );
    return finish(a.issues, notChecked);
  }
  a.structure();
  let doc: IdsDocument | null = null;
  try {
    doc = parseIds(text, { ids11: true });
  } catch (err) {
    const message = err instanceof IDSParseError ? err.message : String(err);
    a.add(
      'error',
      'E_XSD_STRUCTURE',
      message,
      err instanceof IDSParseError && err.details ? err.details : '/',
    );
  }
  if (doc) doc.specifications.forEach((s, i) => a.specification(s, i));
  return finish(a.issues, notChecked);
}

function finish(issues: AuditIssue[], notChecked: string[]): AuditResult {
  const status = issues.some((i) => i.severity === 'error')
    ? 'invalid'
    : issues.length
      ? 'warnings'
      : 'valid';
  return { status, issues, notChecked };
}
