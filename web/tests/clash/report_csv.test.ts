import { describe, expect, test } from 'vitest';
import { withComment, withStatus, reviewKey, type Review } from '../../src/panels/clash/review';
import {
  clashCsv,
  CSV_COLUMNS,
  csvFileName,
  metres,
  runId,
  textCell,
  type CsvInput,
} from '../../src/panels/clash/report_csv';
import type { ClashRecord, Matrix } from '../../src/panels/clash/types';
import { clash, result } from './fixtures';

/** RFC 4180 rows, for reading back what was written. */
function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') ((cell += '"'), i++);
      else if (ch === '"') quoted = false;
      else cell += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') (row.push(cell), (cell = ''));
    else if (ch === '\r' && text[i + 1] === '\n') {
      (row.push(cell), rows.push(row), (row = []), (cell = ''), i++);
    } else cell += ch;
  }
  return rows;
}

const MATRIX: Matrix = {
  sections: [
    { id: 'sec-a', name: 'Walls', source: 'types', selector: 'IfcWall' },
    { id: 'sec-b', name: '=Pipes', source: 'types', selector: 'IfcPipe*' },
  ],
  pairs: [{ a: 'sec-a', b: 'sec-b', severity: 'major' }],
};
const RULE = 'sec-a|sec-b';
const MODELS = new Map([
  ['m1', { name: 'arch.ifc', offset: 0 }],
  ['m2', { name: '+mep, "rev 2".ifc', offset: 100000 }],
]);

function input(clashes: ClashRecord[], reviews = new Map<string, Review>()): CsvInput {
  return { clashes, result: result(clashes, [RULE]), models: MODELS, matrix: MATRIX, reviews };
}

const wallPipe = (id: string, extra: Partial<ClashRecord> = {}) =>
  clash(id, {
    rule: RULE,
    a: { key: '2O2Fr$t4X7Zf8NOew3FLOH', ref: 268, model: 'm1', name: '=1+1' },
    b: { key: 'expressid:77', ref: 100077, model: 'm2', tag: 'IfcPipeSegment', name: 'P-1' },
    distance: -0.01249,
    point: [1.00049, -2.0005, 3.4444],
    bounds: { min: [0, 0, 0], max: [0.1236, 0.2, 0.0004] },
    contactDepth: 0.01234,
    ...extra,
  });

describe('the clash CSV', () => {
  test('starts with a byte-order mark and the columns, one row per clash', () => {
    const text = clashCsv(input([wallPipe('c1')]));
    const bytes = new TextEncoder().encode(text);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const rows = parseCsv(text.slice(1));
    expect(rows[0]).toEqual([...CSV_COLUMNS]);
    expect(rows[0]).toEqual(
      'run_id,clash_id,rule,section_a,section_b,status,severity,review_status,review_comment,distance_m,distance_kind,contact_mm,point_x_m,point_y_m,point_z_m,box_dx_m,box_dy_m,box_dz_m,a_global_id,a_express_id,a_model,a_type,a_name,b_global_id,b_express_id,b_model,b_type,b_name'.split(
        ',',
      ),
    );
    expect(rows).toHaveLength(2);
  });

  test('a row holds the clash as written, metres to the millimetre, names guarded', () => {
    const rows = parseCsv(clashCsv(input([wallPipe('c1')])).slice(1));
    const row = Object.fromEntries(CSV_COLUMNS.map((c, i) => [c, rows[1]![i]]));
    expect(row).toEqual({
      run_id: runId(result([wallPipe('c1')], [RULE])),
      clash_id: 'c1',
      rule: RULE,
      section_a: 'Walls',
      section_b: "'=Pipes",
      status: 'hard',
      severity: 'major',
      review_status: 'open',
      review_comment: '',
      distance_m: '-0.012',
      distance_kind: 'mesh',
      contact_mm: '12.3',
      point_x_m: '1.000',
      point_y_m: '-2.001',
      point_z_m: '3.444',
      box_dx_m: '0.124',
      box_dy_m: '0.200',
      box_dz_m: '0.000',
      a_global_id: '2O2Fr$t4X7Zf8NOew3FLOH',
      a_express_id: '268',
      a_model: 'arch.ifc',
      a_type: 'IfcWall',
      a_name: "'=1+1",
      b_global_id: '',
      b_express_id: '77',
      b_model: '\'+mep, "rev 2".ifc',
      b_type: 'IfcPipeSegment',
      b_name: 'P-1',
    });
  });

  test.each([
    ['=1+1', "'=1+1"],
    ['+41 22', "'+41 22"],
    ['-x', "'-x"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['a=b', 'a=b'],
    ['say "hi", then go', '"say ""hi"", then go"'],
    ['two\nlines', '"two\nlines"'],
    ['=HYPERLINK("x")', '"\'=HYPERLINK(""x"")"'],
  ])('the text %j is written as %j', (text, want) => {
    expect(textCell(text)).toBe(want);
  });

  test.each([
    [0.0004, '0.000'],
    [-0.0004, '0.000'],
    [0.0005, '0.001'],
    [1.23456, '1.235'],
    [-2.5, '-2.500'],
    [Number.NaN, ''],
  ])('%s m is written %j', (v, want) => {
    expect(metres(v)).toBe(want);
  });

  test('reviews give status and comments; a clash reviewed as skipped is left out', () => {
    const kept = wallPipe('c1');
    const skipped = wallPipe('c2', { b: { ...kept.b, key: 'OTHER' } });
    let reviews = withStatus(new Map(), reviewKey(skipped), 'skipped');
    const r = withComment(reviews, reviewKey(kept), 'moved, see -note', 'ana');
    if (!r.ok) throw new Error('comment');
    reviews = withStatus(r.reviews, reviewKey(kept), 'accepted');
    const rows = parseCsv(clashCsv(input([kept, skipped], reviews)).slice(1));
    expect(rows.map((r) => r[1])).toEqual(['clash_id', 'c1']);
    expect(rows[1]![7]).toBe('accepted');
    expect(rows[1]![8]).toBe('moved, see -note');
  });

  test('without a contact depth or distance kind the cells say so', () => {
    const c = wallPipe('c1');
    delete c.contactDepth;
    delete (c as { distanceKind?: string }).distanceKind;
    const row = parseCsv(clashCsv(input([c])).slice(1))[1]!;
    expect(row[CSV_COLUMNS.indexOf('distance_kind')]).toBe('unknown');
    expect(row[CSV_COLUMNS.indexOf('contact_mm')]).toBe('');
  });

  test('the run id is a UUID that changes with the run and stays for the same run', () => {
    const one = runId(result([wallPipe('c1')], [RULE]));
    expect(one).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(runId(result([wallPipe('c1')], [RULE]))).toBe(one);
    expect(runId(result([wallPipe('c1'), wallPipe('c2')], [RULE]))).not.toBe(one);
    const other = result([wallPipe('c1')], [RULE]);
    other.settings.tolerance = 0.01;
    expect(runId(other)).not.toBe(one);
  });

  test('the file is named by the day', () => {
    expect(csvFileName(new Date('2026-03-01T23:00:00Z'))).toBe('clashes_2026-03-01.csv');
  });
});
