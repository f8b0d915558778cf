// The byte-level attribute readers, the yielding by elapsed time, and the parser's full-extraction
// form and debug line.

import { afterEach, expect, test, vi } from 'vitest';
import {
  locateAttributes,
  properlyEnded,
  quotedRange,
  readReference,
  readReferences,
} from '../src/data/parser/byte_readers';
import { IfcParser } from '../src/data/parser/ifc_parser';
import { Yielder } from '../src/data/parser/yielder';
import { MM_PROJECT, stepFile } from './data_parser_fixture';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.removeItem('IFC_DEBUG');
});

const enc = new TextEncoder();
const latin = new TextDecoder('latin1');

// The attribute `k` of a record, as the readers see it.
function attribute(record: string, k: number) {
  const bytes = enc.encode(record);
  const found = locateAttributes(bytes, 0, bytes.length, k + 1);
  if (!found || found.found <= k) return null;
  return {
    bytes,
    start: found.spans[k * 2]!,
    end: found.spans[k * 2 + 1]!,
    comment: found.comment,
  };
}

test.each([
  ["#1=IFCX('a,b',(#2,#3),#4);", 1, [2, 3]],
  ['#1=IFCX($,( #2 , #3 ));', 1, [2, 3]],
  ['#1=IFCX($,#7);', 1, [7]],
  ['#1=IFCX($,());', 1, []],
  ['#1=IFCX($,$);', 1, null],
  ['#1=IFCX($,(#2,$));', 1, null],
  ['#1=IFCX($,((#2),#3));', 1, null],
  ['#1=IFCX($,IFCLABEL(#2));', 1, null],
  ['#1 = IFCX /* c */ ($,(#2,#3));', 1, [2, 3]],
])('%s: attribute %i as references is %j', (record, k, expected) => {
  const a = attribute(record, k)!;
  expect(readReferences(a.bytes, a.start, a.end)).toEqual(expected);
});

test.each([
  ['#1=IFCX(#12);', 12],
  ['#1=IFCX( #12 );', 12],
  ['#1=IFCX((#12));', -1],
  ['#1=IFCX(#1a);', -1],
  ['#1=IFCX(*);', -1],
])('%s: one reference %i', (record, expected) => {
  const a = attribute(record, 0)!;
  expect(readReference(a.bytes, a.start, a.end)).toBe(expected);
});

test.each([
  ["#1=IFCX('it''s');", "it''s"],
  ["#1=IFCX( 'a' );", 'a'],
  ["#1=IFCX('');", ''],
  ['#1=IFCX($);', null],
  ["#1=IFCX(IFCLABEL('a'));", null],
])('%s: quoted text %j', (record, expected) => {
  const a = attribute(record, 0)!;
  const range = quotedRange(a.bytes, a.start, a.end);
  expect(range && latin.decode(a.bytes.subarray(range[0], range[1]))).toBe(expected);
});

test.each([
  ['#1=IFCX(#2,#3);', 0, false, true],
  ['#1=IFCX(#2,#3);', 1, true, true],
  ['#1=IFCX(#2,#3) ;', 1, true, true],
  ['#1=IFCX(#2,#3,#4);', 1, true, false],
  ['#1=IFCX(#2,#3)x;', 1, true, false],
])('%s: attribute %i ends properly (last %s): %s', (record, k, last, expected) => {
  const a = attribute(record, k)!;
  expect(properlyEnded(a.bytes, a.end, a.bytes.length, last)).toBe(expected);
});

test('a comment inside the walked attributes is noticed', () => {
  expect(attribute("#1=IFCX('a',/* x */'b');", 1)?.comment).toBe(true);
  expect(attribute("#1=IFCX('a /* not one */','b');", 1)?.comment).toBe(false);
});

test.each([
  [undefined, 80],
  [40, 40],
  [5, 16],
  [Number.NaN, 80],
])('a yield interval asked as %s is %i ms', (asked, interval) => {
  expect(new Yielder(asked).intervalMs).toBe(interval);
});

test('the event loop gets a turn only once the interval has passed', async () => {
  let now = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  const y = new Yielder(80);
  now += 79;
  await y.maybe();
  expect(y.turns).toBe(0);
  now += 1;
  await y.maybe();
  expect(y.turns).toBe(1);
  await y.maybe();
  expect(y.turns).toBe(1);
});

const FILE = stepFile([
  ...MM_PROJECT,
  "#20=IFCWALL('1wKt3rtiPCYQ0PVRXTSpcl',$,'W',$,$,$,$,$,$);",
  "#41=IFCRELDEFINESBYPROPERTIES('2lh8v1Kbj8dvsf3o2GaVsl',$,$,$,(#20),#60);",
  "#60=IFCPROPERTYSET('3Z$kE9ro55MhJaTbnKqT7y',$,'Pset_WallCommon',$,(#62));",
  "#62=IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCBOOLEAN(.F.),$);",
]);

test('the full extraction reads every record, its property sets and relationships', async () => {
  const seen: string[] = [];
  const full = await new IfcParser().parse(enc.encode(FILE), {
    disableWorkerScan: true,
    onProgress: (p) => seen.push(p.phase),
  });
  expect(full.entityCount).toBe(11);
  expect(full.entities.get(20)?.attributes[2]).toBe('W');
  expect(full.propertySets.get(60)).toEqual({
    name: 'Pset_WallCommon',
    expressId: 60,
    properties: [{ name: 'IsExternal', value: false, type: 3 }],
  });
  expect(full.relationships).toEqual([
    { expressId: 41, type: 'IFCRELDEFINESBYPROPERTIES', relating: [60], related: [20] },
  ]);
  expect(full.entityIndex.byType.get('IFCSIUNIT')).toEqual([3, 4]);
  expect([...new Set(seen)]).toEqual(['scan', 'extract', 'properties', 'relationships']);
});

test('the columnar parse logs its scan under IFC_DEBUG', async () => {
  localStorage.setItem('IFC_DEBUG', 'true');
  const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
  await new IfcParser().parseColumnar(enc.encode(FILE), { disableWorkerScan: true });
  const line = debug.mock.calls.map((c) => String(c[0])).find((l) => l.startsWith('Fast scan: '));
  expect(line).toMatch(/^Fast scan: 11 entities in \d+ms \(path=tokenizer\)$/);
});
