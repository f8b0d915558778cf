import { describe, expect, test } from 'vitest';
import {
  importTemplate,
  INVALID_TEMPLATE,
  parseTemplate,
  templateText,
} from '../../src/panels/clash/report_template';
import { createClashStore } from '../../src/panels/clash/store';
import type { Matrix, Section } from '../../src/panels/clash/types';
import { clash, result } from './fixtures';

const sec = (id: string, extra: Partial<Section> = {}): Section => ({
  id,
  name: `Section ${id}`,
  source: 'types',
  selector: 'IfcWall',
  ...extra,
});

const MATRIX: Matrix = {
  sections: [
    sec('sec-a'),
    sec('sec-b', { source: 'filter', selector: '', filterId: 'f1' }),
    sec('sec-c', { source: 'model', selector: '', modelId: 'm1', modelName: 'arch.ifc' }),
  ],
  pairs: [
    { a: 'sec-a', b: 'sec-b', severity: 'critical', mode: 'clearance', clearance: 0.1 },
    { a: 'sec-a', b: 'sec-a', severity: 'off', tolerance: 0.01 },
  ],
};

function storeWith(matrix: Matrix = MATRIX) {
  const store = createClashStore({ matrix });
  store.settings.value = { ...store.settings.value, clusterEpsilon: 3, reportTouch: true };
  store.result.value = result([clash('c1')]);
  return store;
}

/** A valid template as plain JSON, for spoiling one field at a time. */
const valid = () => JSON.parse(templateText(storeWith())) as Record<string, any>;

describe('clash templates', () => {
  test('export writes version 1, pretty-printed with two spaces', () => {
    const text = templateText(storeWith());
    expect(text.split('\n')[1]).toBe('  "version": 1,');
    expect(JSON.parse(text)).toMatchObject({
      version: 1,
      duplicateMode: false,
      sections: MATRIX.sections,
      pairs: MATRIX.pairs,
      settings: {
        mode: 'hard',
        tolerance: 0.002,
        clearance: 0.05,
        minDepth: 0,
        reportTouch: true,
        compositeClashes: false,
        clusterEpsilon: 3,
      },
    });
  });

  test('an exported template imports into another panel whole, and clears its result', () => {
    const target = storeWith({ sections: [sec('old')], pairs: [] });
    target.settings.value = { ...target.settings.value, cropMargin: 7, clusterEpsilon: 1 };
    const r = importTemplate(target, templateText(storeWith()));
    expect(r.ok).toBe(true);
    expect(target.matrix.value).toEqual(MATRIX);
    expect(target.settings.value.clusterEpsilon).toBe(3);
    expect(target.settings.value.reportTouch).toBe(true);
    expect(target.settings.value.cropMargin).toBe(7);
    expect(target.result.value).toBeNull();
  });

  const spoilers: [string, (t: Record<string, any>) => unknown][] = [
    [
      '61 sections',
      (t) => {
        t.sections = Array.from({ length: 61 }, (_, i) => sec(`s${i}`));
        t.pairs = [];
      },
    ],
    ['version 2', (t) => void (t.version = 2)],
    ['no duplicate switch', (t) => void delete t.duplicateMode],
    ['two sections with one id', (t) => void (t.sections[1].id = 'sec-a')],
    ['an id with "|"', (t) => void (t.sections[0].id = 'a|b')],
    ['an empty id', (t) => void (t.sections[0].id = '')],
    ['a blank name', (t) => void (t.sections[0].name = '   ')],
    ['a name of 101 characters', (t) => void (t.sections[0].name = 'n'.repeat(101))],
    ['an unknown source', (t) => void (t.sections[0].source = 'layer')],
    ['a class section without selector', (t) => void (t.sections[0].selector = ' ')],
    ['a selector that is not text', (t) => void (t.sections[1].selector = 3)],
    ['a pair naming a missing section', (t) => void (t.pairs[0].b = 'sec-z')],
    [
      'a pair twice, reversed',
      (t) => void t.pairs.push({ a: 'sec-b', b: 'sec-a', severity: 'info' }),
    ],
    ['an unknown severity', (t) => void (t.pairs[0].severity = 'blocker')],
    ['an unknown pair mode', (t) => void (t.pairs[0].mode = 'soft')],
    ['a pair tolerance of 2', (t) => void (t.pairs[1].tolerance = 2)],
    ['a pair clearance of 6', (t) => void (t.pairs[0].clearance = 6)],
    ['settings mode unknown', (t) => void (t.settings.mode = 'fast')],
    ['reportTouch not a boolean', (t) => void (t.settings.reportTouch = 'yes')],
    ['clusterEpsilon of 0', (t) => void (t.settings.clusterEpsilon = 0)],
    ['clusterEpsilon of 100', (t) => void (t.settings.clusterEpsilon = 100)],
    ['minDepth missing', (t) => void delete t.settings.minDepth],
    ['sections not a list', (t) => void (t.sections = {})],
    ['not an object', () => 'template'],
  ];

  test.each(spoilers)('%s gives "Invalid clash template" and changes nothing', (_, spoil) => {
    const doc = valid();
    const spoiled = spoil(doc) ?? doc;
    const target = storeWith({ sections: [sec('keep')], pairs: [] });
    const before = { m: target.matrix.value, s: target.settings.value, r: target.result.value };
    expect(importTemplate(target, JSON.stringify(spoiled))).toEqual({
      ok: false,
      message: INVALID_TEMPLATE,
    });
    expect(target.matrix.value).toBe(before.m);
    expect(target.settings.value).toBe(before.s);
    expect(target.result.value).toBe(before.r);
  });

  test.each([
    ['not JSON', '{"version": 1,'],
    ['empty', ''],
    ['JSON null', 'null'],
  ])('%s gives "Invalid clash template" and leaves the matrix unchanged', (_, text) => {
    const target = storeWith();
    const before = target.matrix.value;
    expect(importTemplate(target, text)).toEqual({ ok: false, message: INVALID_TEMPLATE });
    expect(target.matrix.value).toBe(before);
  });

  test('a panel with 61 sections exports a template that cannot be imported again', () => {
    const big = storeWith({
      sections: Array.from({ length: 61 }, (_, i) => sec(`s${i}`)),
      pairs: [],
    });
    expect(parseTemplate(templateText(big))).toEqual({ ok: false, message: INVALID_TEMPLATE });
    const sixty = storeWith({
      sections: Array.from({ length: 60 }, (_, i) => sec(`s${i}`)),
      pairs: [],
    });
    expect(parseTemplate(templateText(sixty)).ok).toBe(true);
  });

  test('names are trimmed and unknown fields are not carried in', () => {
    const doc = valid();
    doc.sections[0].name = '  Walls  ';
    doc.sections[0].extra = '<x>';
    doc.pairs[0].note = 1;
    const r = parseTemplate(JSON.stringify(doc));
    if (!r.ok) throw new Error('invalid');
    expect(r.template.sections[0]).toEqual({ ...MATRIX.sections[0], name: 'Walls' });
    expect(r.template.pairs[0]).toEqual(MATRIX.pairs[0]);
  });
});
