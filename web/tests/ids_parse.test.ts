// Reading IDS XML: refusals, defaults, versions, relations, optionality and restriction values;
// the XSD pattern translator and the XSD temporal orders.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { auditIds } from '../src/data/ids/audit';
import { parseIds, parseIfcVersions, relationOf } from '../src/data/ids/parse';
import { IDSParseError } from '../src/data/ids/types';
import { compareTemporal } from '../src/data/ids/xsd_temporal';
import { compileXsdPattern, translateXsdPattern } from '../src/data/ids/xsd_regex';
import { CASES_DIR, haveCases } from './ids_cases';
import { entity, idsXml, spec } from './ids_fixture';

function parseError(text: string): { message: string; details?: string | undefined } {
  try {
    parseIds(text);
  } catch (err) {
    if (err instanceof IDSParseError) return { message: err.message, details: err.details };
    throw err;
  }
  throw new Error('parsed');
}

describe('refusals', () => {
  test('a DOCTYPE that declares entities is refused before parsing', () => {
    const text = `<?xml version="1.0"?><!DOCTYPE ids [<!ENTITY boom "x">]><ids xmlns="http://standards.buildingsmart.org/IDS"><info><title>&boom;</title></info></ids>`;
    expect(parseError(text).message).toBe('Invalid XML format');
  });

  test.each([
    ['random bytes', '\u0001\u0002 not xml', 'Failed to parse IDS XML'],
    ['another root', '<foo/>', 'Invalid root element: expected "ids", got "foo"'],
    [
      'an entity without name',
      idsXml(spec('<entity/>', '')),
      'Entity facet must have a name element',
    ],
    [
      'a property without baseName',
      idsXml(
        spec(
          entity('IFCWALL'),
          '<property><propertySet><simpleValue>P</simpleValue></propertySet></property>',
        ),
      ),
      'Property facet must have a baseName element',
    ],
  ])('%s', (_what, text, message) => {
    expect(parseError(text).message).toBe(message);
  });

  test('a leading byte-order mark is dropped', () => {
    expect(parseIds('\ufeff' + idsXml('')).info.title).toBe('Fixture');
  });
});

describe('specifications', () => {
  test('defaults for ids, names, versions and occurrences', () => {
    const doc = parseIds(
      idsXml(
        `<specification ifcVersion="IFC2X3 IFC4X3_ADD2 FOO"><applicability>${entity('IFCWALL')}</applicability></specification><specification name="B" identifier="id-b" ifcVersion="IFC4"><applicability minOccurs="0" maxOccurs="0">${entity('IFCWALL')}</applicability></specification>`,
        '',
      ),
    );
    expect(doc.info.title).toBe('Untitled IDS');
    const [a, b] = doc.specifications;
    expect([a!.id, a!.name, a!.ifcVersions, a!.minOccurs, a!.maxOccurs]).toEqual([
      'spec-0',
      'Specification 1',
      ['IFC2X3', 'IFC4X3'],
      1,
      undefined,
    ]);
    expect([b!.id, b!.name, b!.minOccurs, b!.maxOccurs]).toEqual(['id-b', 'B', 0, 0]);
  });

  test.each([
    ['IFC4', ['IFC4']],
    ['ifc4x3add2', ['IFC4X3']],
    ['IFC4X3_ADD1 IFC2X3_TC1', ['IFC4X3', 'IFC2X3']],
    ['IFC9', ['IFC4']],
    ['', ['IFC4']],
  ])('ifcVersion %j reads as %j', (raw, versions) => {
    expect(parseIfcVersions(raw)).toEqual(versions);
  });

  test.each([
    ['IFCRELASSIGNSTOGROUP', 'IfcRelAssignsToGroup'],
    ['IfcRelAggregates', 'IfcRelAggregates'],
    ['IFCRELCONTAINEDINSPATIALSTRUCTURE', 'IfcRelContainedInSpatialStructure'],
    ['IFCRELNESTS', 'IfcRelNests'],
    ['IFCRELVOIDSELEMENT', 'IfcRelVoidsElement'],
    ['IFCRELWHATEVER', null],
  ])('relation %s maps to %s', (raw, rel) => {
    expect(relationOf(raw)).toBe(rel);
  });

  test('optionality from cardinality, in lower case, or from occurrences', () => {
    const reqs = [
      'cardinality="Optional"',
      'cardinality="prohibited"',
      'minOccurs="0" maxOccurs="0"',
      'minOccurs="0"',
      '',
      'cardinality="sometimes"',
    ]
      .map((a) => `<attribute ${a}><name><simpleValue>Name</simpleValue></name></attribute>`)
      .join('');
    const r = parseIds(idsXml(spec(entity('IFCWALL'), reqs))).specifications[0]!.requirements;
    expect(r.map((x) => x.optionality)).toEqual([
      'optional',
      'prohibited',
      'prohibited',
      'optional',
      'required',
      'required',
    ]);
    expect(r[5]!.cardinalityRaw).toBe('sometimes');
  });

  test('restriction kinds combine, the first leading', () => {
    const value = `<value><xs:restriction base="xs:double"><xs:minInclusive value="1"/><xs:maxExclusive value="x"/><xs:enumeration value="2"/></xs:restriction></value>`;
    const facet = parseIds(
      idsXml(
        spec(
          entity('IFCWALL'),
          `<attribute><name><simpleValue>Tag</simpleValue></name>${value}</attribute>`,
        ),
      ),
    ).specifications[0]!.requirements[0]!.facet;
    expect(facet.type === 'attribute' && facet.value).toEqual({
      kind: 'bounds',
      base: 'xs:double',
      bounds: { minInclusive: 1, unparseableFacets: ['maxExclusive'] },
      and: [{ kind: 'enumeration', base: 'xs:double', values: ['2'] }],
    });
  });
});

describe('XSD patterns', () => {
  test.each([
    ['[A-Z]{3}', 'ABC', true],
    ['[A-Z]{3}', 'ABCD', false],
    ['\\d+', '123', true],
    ['a.c', 'a\nc', false],
    ['a$b', 'a$b', true],
    ['^ab', '^ab', true],
    ['\\p{Lu}x', 'Ëx', true],
    ['\\i\\c*', 'name-1', true],
    ['[^\\s]+', 'no space', false],
    ['IFC.*TYPE', 'IFCWALLTYPE', true],
  ])('%s against %j is %s', (pattern, text, result) => {
    const c = compileXsdPattern(pattern);
    expect(c.ok && c.regex.test(text)).toBe(result);
  });

  test.each([
    ['[a-z-[aeiou]]', 'character-class subtraction is not supported'],
    ['\\p{IsBasicLatin}', 'block escape \\p{IsBasicLatin} is not supported'],
    ['', 'empty pattern'],
    ['[abc', 'unterminated character class'],
  ])('%s is not carried: %s', (pattern, reason) => {
    expect(translateXsdPattern(pattern)).toEqual({ ok: false, reason });
    expect(compileXsdPattern(pattern).ok).toBe(false);
  });
});

describe('XSD temporal order', () => {
  test.each([
    ['date', '2024-01-01', '2024-01-02', -1],
    ['date', '2024-01-01Z', '2024-01-01+01:00', 1],
    ['datetime', '2024-01-01T00:00:00', '2024-01-01T10:00:00Z', undefined],
    ['datetime', '2024-01-01T00:00:00', '2024-01-02T00:00:01Z', -1],
    ['time', '10:00:00', '09:59:59.5', 1],
    ['duration', 'P1M', 'P30D', undefined],
    ['duration', 'P1M', 'P27D', 1],
    ['duration', 'PT36H', 'P1D', 1],
    ['duration', 'P0D', 'PT0S', 0],
    ['date', '2024-02-30', '2024-01-01', undefined],
  ] as const)('%s %s vs %s', (base, a, b, order) => {
    expect(compareTemporal(base, a, b)).toBe(order);
  });
});

describe('audit', () => {
  test.each([
    ['entities_must_be_specified_as_uppercase_strings', 'entity', 'E_IFC_ENTITY_CASE'],
    ['invalid_entities_always_fail', 'entity', 'E_IFC_ENTITY_UNKNOWN'],
    [
      'inverse_attributes_cannot_be_checked_and_always_fail',
      'attribute',
      'E_IFC_ATTR_UNKNOWN_FOR_ENTITY',
    ],
    ['a_group_predefined_type_must_match_exactly_2_2', 'partof', 'E_IFC_PREDEF_TYPE_INVALID'],
  ])('%s raises %s', async (name, group, code) => {
    if (!haveCases) return;
    const audit = await auditIds(
      readFileSync(join(CASES_DIR, group, `invalid-${name}.ids`), 'utf8'),
    );
    expect(audit.issues.filter((i) => i.severity === 'error').map((i) => i.code)).toContain(code);
  });

  test.each([
    [
      'a bad cardinality',
      spec(
        entity('IFCWALL'),
        '<partOf cardinality="optional"><entity><name><simpleValue>IFCBUILDING</simpleValue></name></entity></partOf>',
      ),
      'E_CARDINALITY_INVALID',
      '@cardinality="optional" is not a valid value; expected one of required, prohibited',
    ],
    [
      'an empty restriction',
      spec(
        entity('IFCWALL'),
        '<attribute><name><simpleValue>Name</simpleValue></name><value><xs:restriction base="xs:string"/></value></attribute>',
      ),
      'E_RESTRICTION_EMPTY',
      'xs:enumeration must have at least one value',
    ],
    [
      'an unsafe pattern',
      spec(
        entity('IFCWALL'),
        '<attribute><name><simpleValue>Name</simpleValue></name><value><xs:restriction base="xs:string"><xs:pattern value="(a+)+"/></xs:restriction></value></attribute>',
      ),
      'E_REGEX_UNSAFE',
      'unsafe regex pattern rejected (catastrophic-backtracking shape): "(a+)+"',
    ],
    [
      'a missing name',
      '<specification ifcVersion="IFC4"><applicability/></specification>',
      'E_XSD_REQUIRED_ATTR',
      'A specification must have a name attribute',
    ],
    [
      'an unknown version',
      spec(entity('IFCWALL'), '', 'name="S" ifcVersion="IFC5"'),
      'E_XSD_ENUM',
      'ifcVersion "IFC5" is not one of IFC2X3, IFC4, IFC4X3_ADD2',
    ],
    [
      'an impossible entity',
      spec(entity('IFCSLAB'), entity('IFCWALL')),
      'E_IFC_ENTITY_IMPOSSIBLE',
      'No element can be IFCSLAB and IFCWALL at once',
    ],
    [
      'a bad boolean',
      spec(
        entity('IFCWALL'),
        '<property dataType="IFCBOOLEAN"><propertySet><simpleValue>P</simpleValue></propertySet><baseName><simpleValue>B</simpleValue></baseName><value><simpleValue>TRUE</simpleValue></value></property>',
      ),
      'E_RESTRICTION_VALUE_MISMATCH',
      '"TRUE" is not a valid IFCBOOLEAN value (xs:boolean)',
    ],
  ])('%s', async (_what, specXml, code, message) => {
    const audit = await auditIds(idsXml(specXml));
    expect(audit.status).toBe('invalid');
    expect(audit.issues.map((i) => [i.code, i.message])).toContainEqual([code, message]);
  });

  test('issues carry the line of their element', async () => {
    const text = idsXml(
      spec(
        entity('IFCWALL'),
        '<attribute cardinality="often"><name><simpleValue>Name</simpleValue></name></attribute>',
      ),
    );
    const issue = (await auditIds(text)).issues.find((i) => i.code === 'E_CARDINALITY_INVALID')!;
    expect(issue.line).toBe(
      text.split('\n').findIndex((l) => l.includes('cardinality="often"')) + 1,
    );
  });

  test('a good file is valid and the set-dependent checks are listed as not checked', async () => {
    const audit = await auditIds(
      idsXml(
        spec(
          entity('IFCWALL'),
          '<attribute><name><simpleValue>Name</simpleValue></name></attribute>',
        ),
      ),
    );
    expect(audit.status).toBe('valid');
    expect(audit.notChecked).toEqual(['E_IFC_PROP_NOT_IN_PSET', 'W_IFC_PSET_RESERVED_PREFIX']);
  });

  test('a file that does not parse is one error', async () => {
    const audit = await auditIds('<ids');
    expect(audit.issues.map((i) => i.code)).toEqual(['E_PARSE_UNKNOWN']);
  });
});
