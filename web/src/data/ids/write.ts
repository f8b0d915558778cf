// Writes a document as IDS XML: facets in the schema's order, values as simple values or XSD
// restrictions, and the XML Schema namespace declared only when a restriction needs it.

import {
  FACET_ORDER,
  IDS_NAMESPACE,
  IDS_SCHEMA_LOCATION,
  XSI_NAMESPACE,
  XS_NAMESPACE,
  type Facet,
  type IdsDocument,
  type IdsValue,
  type Specification,
} from './types';

function esc(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/\r/g, '&#13;')
    .replace(/\n/g, '&#10;')
    .replace(/\t/g, '&#9;');
}

function textEsc(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\r/g, '&#13;');
}

class Out {
  private readonly lines: string[] = [];
  line(depth: number, text: string): void {
    this.lines.push('  '.repeat(depth) + text);
  }
  toString(): string {
    return this.lines.join('\n') + '\n';
  }
}

function attrs(pairs: [string, string | number | undefined][]): string {
  return pairs
    .filter((p): p is [string, string | number] => p[1] !== undefined && p[1] !== '')
    .map(([k, v]) => ` ${k}="${esc(String(v))}"`)
    .join('');
}

function usesRestriction(doc: IdsDocument): boolean {
  const values: (IdsValue | undefined)[] = [];
  const visit = (f: Facet) => {
    switch (f.type) {
      case 'entity':
        values.push(f.name, f.predefinedType);
        break;
      case 'attribute':
        values.push(f.name, f.value);
        break;
      case 'property':
        values.push(f.propertySet, f.baseName, f.value);
        break;
      case 'classification':
        values.push(f.system, f.value);
        break;
      case 'material':
        values.push(f.value);
        break;
      case 'partOf':
        if (f.entity) visit(f.entity);
        f.facets?.forEach(visit);
        break;
    }
  };
  for (const s of doc.specifications) {
    s.applicability.facets.forEach(visit);
    s.requirements.forEach((r) => visit(r.facet));
  }
  return values.some((v) => v !== undefined && v.kind !== 'simple');
}

function restrictionParts(v: IdsValue): IdsValue[] {
  return [{ ...v, and: undefined } as IdsValue, ...(v.and ?? [])];
}

function writeValue(out: Out, depth: number, element: string, v: IdsValue | undefined): void {
  if (!v) return;
  out.line(depth, `<${element}>`);
  if (v.kind === 'simple') out.line(depth + 1, `<simpleValue>${textEsc(v.value)}</simpleValue>`);
  else {
    const base = v.base;
    out.line(depth + 1, `<xs:restriction${attrs([['base', base]])}>`);
    for (const part of restrictionParts(v)) {
      if (part.kind === 'enumeration')
        for (const e of part.values) out.line(depth + 2, `<xs:enumeration value="${esc(e)}"/>`);
      else if (part.kind === 'pattern')
        for (const p of part.patterns.length ? part.patterns : [part.pattern])
          out.line(depth + 2, `<xs:pattern value="${esc(p)}"/>`);
      else if (part.kind === 'bounds') {
        const b = part.bounds;
        for (const key of [
          'minInclusive',
          'maxInclusive',
          'minExclusive',
          'maxExclusive',
          'length',
          'minLength',
          'maxLength',
          'totalDigits',
          'fractionDigits',
        ] as const) {
          const value = b[key];
          if (value !== undefined)
            out.line(depth + 2, `<xs:${key} value="${esc(String(value))}"/>`);
        }
      } else if (part.kind === 'simple')
        out.line(depth + 2, `<xs:enumeration value="${esc(part.value)}"/>`);
    }
    out.line(depth + 1, '</xs:restriction>');
  }
  out.line(depth, `</${element}>`);
}

function relationText(relation: string): string {
  if (relation === 'IfcRelVoidsElement' || relation === 'IfcRelFillsElement')
    return 'IFCRELVOIDSELEMENT IFCRELFILLSELEMENT';
  return relation.toUpperCase();
}

function writeFacet(out: Out, depth: number, f: Facet, cardinality?: string): void {
  const common: [string, string | undefined][] = [];
  switch (f.type) {
    case 'entity':
      // Entity requirements have no cardinality of their own.
      out.line(depth, `<entity${attrs([['instructions', f.instructions]])}>`);
      writeValue(out, depth + 1, 'name', f.name);
      writeValue(out, depth + 1, 'predefinedType', f.predefinedType);
      out.line(depth, '</entity>');
      return;
    case 'partOf':
      out.line(
        depth,
        `<partOf${attrs([
          ['relation', f.anyRelation ? undefined : (f.rawRelation ?? relationText(f.relation))],
          ['cardinality', cardinality],
          ['instructions', f.instructions],
        ])}>`,
      );
      if (f.entity) writeFacet(out, depth + 1, f.entity);
      out.line(depth, '</partOf>');
      return;
    case 'classification':
      out.line(
        depth,
        `<classification${attrs([['uri', f.uri], ['cardinality', cardinality], ['instructions', f.instructions], ...common])}>`,
      );
      writeValue(out, depth + 1, 'value', f.value);
      writeValue(out, depth + 1, 'system', f.system);
      out.line(depth, '</classification>');
      return;
    case 'attribute':
      out.line(
        depth,
        `<attribute${attrs([
          ['cardinality', cardinality],
          ['instructions', f.instructions],
        ])}>`,
      );
      writeValue(out, depth + 1, 'name', f.name);
      writeValue(out, depth + 1, 'value', f.value);
      out.line(depth, '</attribute>');
      return;
    case 'property':
      out.line(
        depth,
        `<property${attrs([
          ['dataType', f.dataType?.toUpperCase()],
          ['uri', f.uri],
          ['cardinality', cardinality],
          ['instructions', f.instructions],
        ])}>`,
      );
      writeValue(out, depth + 1, 'propertySet', f.propertySet);
      writeValue(out, depth + 1, 'baseName', f.baseName);
      writeValue(out, depth + 1, 'value', f.value);
      out.line(depth, '</property>');
      return;
    case 'material':
      out.line(
        depth,
        `<material${attrs([
          ['uri', f.uri],
          ['cardinality', cardinality],
          ['instructions', f.instructions],
        ])}>`,
      );
      writeValue(out, depth + 1, 'value', f.value);
      out.line(depth, '</material>');
      return;
  }
}

const order = (f: Facet) => FACET_ORDER.indexOf(f.type);

function versionText(versions: string[]): string {
  const out = (versions.length ? versions : ['IFC4']).map((v) =>
    v === 'IFC4X3' ? 'IFC4X3_ADD2' : v,
  );
  return out.join(' ');
}

function writeSpecification(out: Out, s: Specification): void {
  out.line(
    2,
    `<specification${attrs([
      ['name', s.name || 'Unnamed'],
      ['ifcVersion', versionText(s.ifcVersions)],
      ['identifier', s.identifier],
      ['description', s.description],
      ['instructions', s.instructions],
    ])}>`,
  );
  out.line(
    3,
    `<applicability${attrs([
      ['minOccurs', s.minOccurs],
      ['maxOccurs', s.maxOccurs],
    ])}>`,
  );
  for (const f of [...s.applicability.facets].sort((a, b) => order(a) - order(b)))
    writeFacet(out, 4, f);
  out.line(3, '</applicability>');
  if (s.requirements.length) {
    const description = s.requirements.find((r) => r.description !== undefined)?.description;
    out.line(3, `<requirements${attrs([['description', description]])}>`);
    for (const r of [...s.requirements].sort((a, b) => order(a.facet) - order(b.facet)))
      writeFacet(out, 4, r.facet, r.facet.type === 'entity' ? undefined : r.optionality);
    out.line(3, '</requirements>');
  }
  out.line(2, '</specification>');
}

export function writeIds(doc: IdsDocument): string {
  const out = new Out();
  out.line(0, '<?xml version="1.0" encoding="UTF-8"?>');
  const xs = usesRestriction(doc) ? ` xmlns:xs="${XS_NAMESPACE}"` : '';
  out.line(
    0,
    `<ids xmlns="${IDS_NAMESPACE}"${xs} xmlns:xsi="${XSI_NAMESPACE}" xsi:schemaLocation="${esc(doc.schemaLocation || IDS_SCHEMA_LOCATION)}">`,
  );
  out.line(1, '<info>');
  const i = doc.info;
  out.line(2, `<title>${textEsc(i.title || 'Untitled IDS')}</title>`);
  for (const key of [
    'copyright',
    'version',
    'description',
    'author',
    'date',
    'purpose',
    'milestone',
  ] as const) {
    const v = i[key];
    if (v) out.line(2, `<${key}>${textEsc(v)}</${key}>`);
  }
  out.line(1, '</info>');
  out.line(1, '<specifications>');
  for (const s of doc.specifications) writeSpecification(out, s);
  out.line(1, '</specifications>');
  out.line(0, '</ids>');
  return out.toString();
}

/** The file name a document saves under. */
export function idsFileName(title: string): string {
  const stem = title
    .trim()
    .replace(/[^A-Za-z0-9_.-]+/g, '_')
    .replace(/^_+|_+$/g, '');
  return `${stem || 'specification'}.ids`;
}

/** A new document: one specification for IFC4 with an entity filter and one property requirement. */
export function newIdsDocument(today = new Date()): IdsDocument {
  return {
    info: { title: 'New IDS', date: today.toISOString().slice(0, 10), version: '1.0' },
    specifications: [
      {
        id: 'spec-0',
        name: 'Specification 1',
        ifcVersions: ['IFC4'],
        applicability: {
          facets: [{ type: 'entity', name: { kind: 'simple', value: 'IFCWALL' } }],
        },
        requirements: [
          {
            id: 'req-0',
            optionality: 'required',
            facet: {
              type: 'property',
              propertySet: { kind: 'simple', value: 'Pset_WallCommon' },
              baseName: { kind: 'simple', value: 'IsExternal' },
            },
          },
        ],
        minOccurs: 1,
        maxOccurs: 'unbounded',
      },
    ],
  };
}
