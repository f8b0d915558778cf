import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { unzipSync } from 'fflate';
import { describe, expect, test } from 'vitest';
import { readBcfArchive } from '../../src/data/bcf';
import { reviewKey, withComment, withStatus } from '../../src/panels/clash/review';
import {
  clashBcfArchive,
  clashBcfReport,
  clusterClashes,
  type BcfReportInput,
} from '../../src/panels/clash/report_bcf';
import type { ClashRecord, Severity, Vec3 } from '../../src/panels/clash/types';
import { clash } from './fixtures';
import { bcfSchemaOf } from '../bcf_schemas';

const at = (id: string, point: Vec3, extra: Parameters<typeof clash>[1] = {}) =>
  clash(id, {
    point,
    bounds: {
      min: [point[0] - 0.05, point[1] - 0.05, point[2] - 0.05],
      max: [point[0] + 0.05, point[1] + 0.05, point[2] + 0.05],
    },
    ...extra,
  });

const input = (clashes: ClashRecord[], extra: Partial<BcfReportInput> = {}): BcfReportInput => ({
  clashes,
  reviews: new Map(),
  modelNames: { m1: 'arch.ifc' },
  clusterEpsilon: 1.5,
  now: new Date('2026-03-01T10:00:00.000Z'),
  ...extra,
});

describe('clusters', () => {
  test.each<[string, ClashRecord[], string[][]]>([
    ['1.4 m apart: one group', [at('a', [0, 0, 0]), at('b', [1.4, 0, 0])], [['a', 'b']]],
    ['1.6 m apart: two groups', [at('a', [0, 0, 0]), at('b', [0, 1.6, 0])], [['a'], ['b']]],
    [
      'a chain of steps under 1.5 m is one group however long',
      [at('a', [0, 0, 0]), at('b', [0, 0, 1.4]), at('c', [0, 0, 2.8]), at('d', [0, 0, 4.2])],
      [['a', 'b', 'c', 'd']],
    ],
    [
      'across a grid cell edge',
      [at('a', [1.49, 0, 0]), at('b', [1.51, 0, 0]), at('c', [-0.01, 0, 0])],
      [['a', 'b', 'c']],
    ],
    [
      'another rule at the same place: two groups',
      [at('a', [0, 0, 0]), at('b', [0, 0, 0], { rule: 'r2' })],
      [['a'], ['b']],
    ],
    [
      'another class pair: two groups; the order of the sides does not matter',
      [
        at('a', [0, 0, 0]),
        at('b', [0, 0, 0], {
          a: { key: 'x', tag: 'IfcPipeSegment' },
          b: { key: 'y', tag: 'IfcWall' },
        }),
        at('c', [0, 0, 0], { b: { key: 'z', tag: 'IfcBeam' } }),
      ],
      [['a', 'b'], ['c']],
    ],
  ])('%s', (_, clashes, want) => {
    const got = clusterClashes(clashes, 1.5).map((c) => c.members.map((m) => m.id).sort());
    expect(got.sort()).toEqual(want);
  });

  test('a group: title, union box, mean point, most severe severity, an id of its members', () => {
    const members = [
      at('b', [0, 0, 0], { severity: 'minor' }),
      at('a', [1, 0, 0], { severity: 'critical' }),
    ];
    const [g] = clusterClashes(members, 1.5, { r1: 'Walls × Pipes' });
    expect(g).toMatchObject({
      title: 'IfcPipeSegment vs IfcWall (Walls × Pipes)',
      discipline: 'Walls × Pipes',
      severity: 'critical',
      bounds: { min: [-0.05, -0.05, -0.05], max: [1.05, 0.05, 0.05] },
      point: [0.5, 0, 0],
    });
    expect(g!.id).toMatch(/^grp-[0-9a-f]{8}$/);
    expect(clusterClashes([...members].reverse(), 1.5)[0]!.id).toBe(g!.id);
    expect(clusterClashes([members[0]!], 1.5)[0]!.id).not.toBe(g!.id);
  });

  test('ordered by severity, then size, then id', () => {
    const far = (i: number) => [i * 100, 0, 0] as Vec3;
    const list = [
      at('m1', far(0), { severity: 'minor' }),
      at('j1', far(1), { severity: 'major' }),
      at('j2', far(2), { severity: 'major' }),
      at('j3', [200.5, 0, 0], { severity: 'major' }),
      at('j4', far(4), { severity: 'major' }),
      at('c1', far(3), { severity: 'critical' }),
    ];
    const groups = clusterClashes(list, 1.5);
    const names = groups.map((c) =>
      c.members
        .map((m) => m.id)
        .sort()
        .join('+'),
    );
    expect(names[0]).toBe('c1');
    expect(names[1]).toBe('j2+j3');
    expect(names.slice(2, 4).sort()).toEqual(['j1', 'j4']);
    expect(groups[2]!.id < groups[3]!.id).toBe(true);
    expect(names[4]).toBe('m1');
  });
});

describe('topics', () => {
  test('1,005 groups give 1,000 topics and one saying 5 more were not exported', () => {
    const list = Array.from({ length: 1005 }, (_, i) => at(`c${i}`, [i * 10, 0, 0]));
    const r = clashBcfReport(input(list));
    expect(r.clusters).toHaveLength(1005);
    expect(r.notExported).toBe(5);
    const titles = [...r.project.topics.values()].map((t) => t.title);
    expect(titles).toHaveLength(1001);
    expect(titles[1000]).toBe('... 5 more clash groups not exported');
    const back = readBcfArchive(clashBcfArchive(input(list)));
    expect(back.topics.size).toBe(1001);
  });

  test('1,000 groups give exactly 1,000 topics and no note', () => {
    const list = Array.from({ length: 1000 }, (_, i) => at(`c${i}`, [i * 10, 0, 0]));
    const titles = [...clashBcfReport(input(list)).project.topics.values()].map((t) => t.title);
    expect(titles).toHaveLength(1000);
    expect(titles.some((t) => t.startsWith('...'))).toBe(false);
  });

  test.each<[Severity, string]>([
    ['critical', 'High'],
    ['major', 'Normal'],
    ['minor', 'Low'],
    ['info', 'Low'],
  ])('a %s group has priority %s', (severity, priority) => {
    const [t] = clashBcfReport(input([at('a', [0, 0, 0], { severity })])).project.topics.values();
    expect(t!.priority).toBe(priority);
  });

  test('status follows the reviews; skipped clashes and filtered severities are left out', () => {
    const a = at('a', [0, 0, 0]);
    const b = at('b', [0.5, 0, 0]);
    const s = at('s', [0.7, 0, 0]);
    let reviews = withStatus(new Map(), reviewKey(a), 'accepted');
    reviews = withStatus(reviews, reviewKey(s), 'skipped');
    const one = (x: BcfReportInput) => [...clashBcfReport(x).project.topics.values()];
    const open = one(input([a, b, s], { reviews }));
    expect(open).toHaveLength(1);
    expect(open[0]!.topicStatus).toBe('Open');
    expect(open[0]!.description).not.toContain('s-a');
    reviews = withStatus(reviews, reviewKey(b), 'resolved');
    expect(one(input([a, b, s], { reviews }))[0]!.topicStatus).toBe('Closed');
    const minorOnly = one(
      input([a, at('m', [50, 0, 0], { severity: 'minor' })], {
        severities: new Set<Severity>(['minor']),
      }),
    );
    expect(minorOnly.map((t) => t.priority)).toEqual(['Low']);
  });

  test('the description lists the members and their comments', () => {
    const a = at('a', [0, 0, 0], {
      a: { key: 'W1', name: 'Wall <1>' },
      b: { key: 'P1', name: '' },
      distance: -0.012345,
    });
    const r = withComment(new Map(), reviewKey(a), 'first\nsecond', 'ana');
    if (!r.ok) throw new Error('comment');
    const [t] = clashBcfReport(input([a], { reviews: r.reviews })).project.topics.values();
    expect(t!.description).toBe(
      '- [r1/hard] IfcWall Wall <1> · W1 ↔ IfcPipeSegment · P1 | gap -0.0123\n' +
        'W1 × P1: open — first / second',
    );
  });

  test('at most 50 member lines, then how many more', () => {
    const list = Array.from({ length: 53 }, (_, i) => at(`c${i}`, [i * 0.01, 0, 0]));
    const [t] = clashBcfReport(input(list)).project.topics.values();
    const lines = t!.description!.split('\n');
    expect(lines).toHaveLength(51);
    expect(lines[50]).toBe('...and 3 more');
  });

  test('the viewpoint looks at the box centre, Z up, and draws the box edges', () => {
    const a = at('a', [1, 2, 3], {
      a: { key: '2O2Fr$t4X7Zf8NOew3FLOH' },
      b: { key: '1hOSvn6df7F8_7GcBWlS_W', model: 'm2' },
    });
    const [t] = clashBcfReport(
      input([a], { originShift: [10, 0, 0], modelNames: { m1: 'arch.ifc', m2: 'mep.ifc' } }),
    ).project.topics.values();
    expect(t!.header!.map((h) => h.filename)).toEqual(['arch.ifc', 'mep.ifc']);
    expect(t!.labels).toEqual(['r1', 'Clash']);
    const vp = t!.viewpoints[0]!;
    const cam = vp.perspectiveCamera!;
    const half = Math.hypot(0.1, 0.1, 0.1) / 2;
    const l = Math.hypot(1, 0.7, 1);
    const d = 2.5 * half;
    // Page (x, y, z) shifted by (10, 0, 0) is BCF (x, -z, y).
    expect(cam.cameraViewPoint.x).toBeCloseTo(11 + d / l, 9);
    expect(cam.cameraViewPoint.y).toBeCloseTo(-(3 + d / l), 9);
    expect(cam.cameraViewPoint.z).toBeCloseTo(2 + (0.7 * d) / l, 9);
    expect(cam.cameraDirection.x).toBeCloseTo(-1 / l, 9);
    expect(cam.cameraDirection.y).toBeCloseTo(1 / l, 9);
    expect(cam.cameraDirection.z).toBeCloseTo(-0.7 / l, 9);
    expect(cam.cameraUpVector).toEqual({ x: 0, y: -0, z: 1 });
    expect(cam.fieldOfView).toBeCloseTo(51.566, 3);
    expect(vp.lines).toHaveLength(12);
    const zs = vp.lines!.flatMap((ln) => [ln.startPoint.z, ln.endPoint.z]);
    expect(Math.min(...zs)).toBeCloseTo(1.95, 9);
    expect(Math.max(...zs)).toBeCloseTo(2.05, 9);
    expect(vp.components!.visibility!.defaultVisibility).toBe(false);
    expect(vp.components!.selection!.map((c) => c.ifcGuid)).toEqual([
      '2O2Fr$t4X7Zf8NOew3FLOH',
      '1hOSvn6df7F8_7GcBWlS_W',
    ]);
    expect(vp.components!.coloring).toEqual([
      { color: 'FF3333', components: [{ ifcGuid: '2O2Fr$t4X7Zf8NOew3FLOH' }] },
      { color: 'FFA500', components: [{ ifcGuid: '1hOSvn6df7F8_7GcBWlS_W' }] },
    ]);
  });

  test('a tiny box still keeps the camera 1 mm away', () => {
    const a = clash('a', { point: [0, 0, 0], bounds: { min: [0, 0, 0], max: [0, 0, 0] } });
    const [t] = clashBcfReport(input([a])).project.topics.values();
    const p = t!.viewpoints[0]!.perspectiveCamera!.cameraViewPoint;
    expect(Math.hypot(p.x, p.y, p.z)).toBeCloseTo(0.001, 9);
  });
});

// The schemas of the BCF version the report writes, beside the checkout.
const SCHEMAS =
  [resolve(__dirname, '../../../../shared/standards/bcf/2.1')].find((d) =>
    existsSync(join(d, 'markup.xsd')),
  ) ?? '';
const haveXmllint = spawnSync('xmllint', ['--version']).status === 0;

/** Unpacks the archive and validates every file with xmllint, one call per schema; gives the
 * number of files checked per schema. */
function validateArchive(bytes: Uint8Array): Record<string, number> {
  const files = unzipSync(bytes);
  const dir = mkdtempSync(join(tmpdir(), 'clash-bcf-'));
  try {
    const bySchema = new Map<string, string[]>();
    for (const [name, data] of Object.entries(files)) {
      const xsd = bcfSchemaOf(name);
      expect(xsd, `unexpected file ${name}`).not.toBeNull();
      const path = join(dir, name);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, data);
      bySchema.set(xsd!, [...(bySchema.get(xsd!) ?? []), name]);
    }
    for (const [xsd, names] of bySchema) {
      const run = spawnSync('xmllint', ['--noout', '--schema', join(SCHEMAS, xsd), ...names], {
        cwd: dir,
        encoding: 'utf8',
        maxBuffer: 64 * 1024 * 1024,
      });
      expect(run.status, `${xsd}: ${run.stderr.slice(0, 2000)}`).toBe(0);
      // xmllint names each file it accepted; a file it skipped would be missing here.
      expect(run.stderr.match(/ validates$/gm) ?? []).toHaveLength(names.length);
    }
    return Object.fromEntries([...bySchema].map(([x, n]) => [x, n.length]));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe.skipIf(!SCHEMAS || !haveXmllint)('clashes.bcfzip checked from outside', () => {
  test('every XML file validates against the 2.1 schemas and reads back', () => {
    const list = [
      at('a', [0, 0, 0], {
        a: { key: '2O2Fr$t4X7Zf8NOew3FLOH', name: '<script>alert(1)</script> & "x"' },
        b: { key: 'expressid:12', name: "O'Brien \u0001 duct" },
        severity: 'critical',
      }),
      at('b', [0.4, 0, 0]),
      at('c', [40, 0, 0], { rule: 'r & <2>' }),
    ];
    const r = withComment(new Map(), reviewKey(list[0]!), '<b>not markup</b>', 'Ana <ana@x>');
    if (!r.ok) throw new Error('comment');
    const bytes = clashBcfArchive(
      input(list, {
        reviews: r.reviews,
        author: 'Ana <ana@x>',
        ruleNames: { r1: 'Walls × "Pipes"' },
      }),
    );
    expect(validateArchive(bytes)).toEqual({ 'version.xsd': 1, 'markup.xsd': 2, 'visinfo.xsd': 2 });
    const back = readBcfArchive(bytes);
    const titles = [...back.topics.values()].map((t) => t.title).sort();
    expect(titles).toEqual([
      'IfcPipeSegment vs IfcWall (Walls × "Pipes")',
      'IfcPipeSegment vs IfcWall (r & <2>)',
    ]);
    const first = [...back.topics.values()].find((t) => t.title.includes('Walls'))!;
    expect(first.creationAuthor).toBe('Ana <ana@x>');
    expect(first.description).toContain('<script>alert(1)</script> & "x"');
    expect(first.description).toContain('<b>not markup</b>');
    expect(first.topicType).toBe('Clash');
    expect(first.viewpoints[0]!.lines).toHaveLength(12);
  });

  test('the archive of 1,005 groups validates whole, the overflow topic included', () => {
    const list = Array.from({ length: 1005 }, (_, i) => at(`c${i}`, [i * 10, 0, 0]));
    const bytes = clashBcfArchive(input(list));
    expect(validateArchive(bytes)).toEqual({
      'version.xsd': 1,
      'markup.xsd': 1001,
      'visinfo.xsd': 1000,
    });
    const titles = [...readBcfArchive(bytes).topics.values()].map((t) => t.title);
    expect(titles.filter((t) => t === '... 5 more clash groups not exported')).toHaveLength(1);
  });
});
