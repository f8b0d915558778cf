// Reports of a run: merging per specification across models, verdicts, the JSON and HTML
// exports, and the BCF project with its truncation and cameras.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { bcfArchiveFiles, readBcfArchive, writeBcfArchive } from '../src/data/bcf';
import {
  mergeRuns,
  reportFileName,
  reportJson,
  verdictDocument,
  verdictOf,
  type ModelRun,
} from '../src/data/ids/report';
import { reportHtml, scriptJson } from '../src/data/ids/report_html';
import { cameraForBox, reportToBcf } from '../src/data/ids/report_bcf';
import type { EntityResult, SpecificationResult, SpecStatus } from '../src/data/ids/validate';
import { SHARED_DIR } from './ids_cases';
import { bcfSchemaOf } from './bcf_schemas';

const ifcGuid = (id: number) => `0Tif${String(id).padStart(18, '0')}`;

function entityResult(id: number, passed: boolean, name = `E${id}`): EntityResult {
  return {
    expressId: id,
    globalId: ifcGuid(id),
    name,
    ifcClass: 'IfcWall',
    passed,
    requirementResults: [
      {
        requirementId: 'req-0',
        facetType: 'attribute',
        optionality: 'required',
        label: 'Attribute Name must exist',
        passed: true,
      },
      passed
        ? {
            requirementId: 'req-1',
            facetType: 'property',
            optionality: 'required',
            label: 'Property P.X must exist',
            passed: true,
          }
        : {
            requirementId: 'req-1',
            facetType: 'property',
            optionality: 'required',
            label: 'Property P.X must exist',
            passed: false,
            message: 'Property set P not found',
            expectedValue: '3',
          },
    ],
  };
}

function specResult(
  id: string,
  name: string,
  status: SpecStatus,
  entities: EntityResult[],
): SpecificationResult {
  const passed = entities.filter((e) => e.passed).length;
  return {
    specification: { id, name },
    status,
    applicableCount: entities.length,
    passedCount: passed,
    failedCount: entities.length - passed,
    passRate: 0,
    cardinalityMessage:
      status === 'fail' && entities.length === 0
        ? 'Expected at least 1, found 0'
        : 'Cardinality satisfied',
    cardinalityPassed: true,
    entityResults: entities,
  };
}

function run(modelId: string, offset: number, specs: SpecificationResult[]): ModelRun {
  const summary = {
    totalSpecifications: 0,
    passedSpecifications: 0,
    failedSpecifications: 0,
    notApplicableSpecifications: 0,
    totalEntitiesChecked: 0,
    passedEntities: 0,
    failedEntities: 0,
  };
  return { model: { id: modelId, offset }, result: { summary, specificationResults: specs } };
}

describe('merging runs over several models', () => {
  const report = mergeRuns([
    run('a', 0, [
      specResult('s1', 'Walls', 'pass', [entityResult(1, true)]),
      specResult('s2', 'Doors', 'not_applicable', []),
      specResult('s3', 'Beams', 'pass', [entityResult(3, true)]),
    ]),
    run('b', 1000, [
      specResult('s1', 'Walls', 'fail', [entityResult(1, false)]),
      specResult('s2', 'Doors', 'pass', [entityResult(2, true)]),
      specResult('s3', 'Beams', 'not_applicable', []),
    ]),
  ]);

  test('"fail" wins and "pass" replaces "not_applicable"', () => {
    expect(report.specs.map((s) => [s.id, s.status])).toEqual([
      ['s3', 'pass'],
      ['s2', 'pass'],
      ['s1', 'fail'],
    ]);
  });

  test('entities carry global ids, failing ones first, and the summary counts them', () => {
    const walls = report.specs.find((s) => s.id === 's1')!;
    expect(walls.entities.map((e) => [e.modelId, e.globalId, e.passed])).toEqual([
      ['b', 1001, false],
      ['a', 1, true],
    ]);
    expect(report.summary).toEqual({
      totalSpecs: 3,
      passedSpecs: 2,
      totalEntities: 4,
      passedEntities: 3,
      failedEntities: 1,
      passRate: 75,
    });
  });

  test('verdicts per specification and overall', () => {
    const doc = verdictDocument(report);
    expect(doc.specs.find((s) => s.id === 's1')).toEqual({
      id: 's1',
      name: 'Walls',
      passed: [1],
      failed: [1001],
    });
    expect(verdictOf(doc, 1001)).toBe('failed');
    expect(verdictOf(doc, 1)).toBe('passed');
    expect(verdictOf(doc, 1002, 's2')).toBe('passed');
    expect(verdictOf(doc, 1002, 's1')).toBe('notChecked');
    expect(verdictOf(doc, 77)).toBe('notChecked');
  });
});

const ctx = (modelName: string) => ({
  document: { title: 'My <IDS>', author: 'a@b.c', fileName: 'x.ids' },
  generatedAt: new Date(2027, 0, 2, 10, 0, 0),
  includesUnsavedEdits: true,
  modelNames: { a: modelName },
});

describe('JSON export', () => {
  test('named by date, indented by two spaces, with the documented fields', () => {
    const report = mergeRuns([
      run('a', 0, [specResult('s1', 'Walls', 'fail', [entityResult(5, false)])]),
    ]);
    expect(reportFileName('json', new Date(2027, 0, 2))).toBe('ids-report-2027-01-02.json');
    const text = reportJson(report, ctx('M'));
    expect(text.split('\n')[1]).toBe('  "document": {');
    const parsed = JSON.parse(text);
    expect(parsed.includesUnsavedEdits).toBe(true);
    expect(parsed.specifications[0]).toMatchObject({
      id: 's1',
      applicable: 1,
      passed: 0,
      failed: 1,
    });
    expect(parsed.specifications[0].entities[0]).toEqual({
      modelId: 'a',
      federationId: 5,
      expressId: 5,
      globalId: ifcGuid(5),
      ifcClass: 'IfcWall',
      name: 'E5',
      passed: false,
      failures: ['Property set P not found'],
    });
  });
});

describe('HTML export', () => {
  const hostile = '</script><img src=x onerror=alert(1)>';
  const entities = Array.from({ length: 10 }, (_, i) =>
    entityResult(i + 1, i >= 3, i < 3 ? `Bad ${i}` : `Good ${i}`),
  );
  const report = mergeRuns([run('a', 0, [specResult('s1', 'Walls', 'fail', entities)])]);
  const html = reportHtml(report, ctx(hostile));

  test('texts are shown as text and nothing is fetched from outside', () => {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.querySelectorAll('img')).toHaveLength(0);
    expect(doc.body.textContent).toContain(hostile);
    expect(doc.querySelector('h1')!.textContent).toBe('My <IDS>');
    expect(doc.querySelectorAll('[src], [href], link, iframe, object, embed')).toHaveLength(0);
    expect(html).not.toMatch(/https?:\/\//);
    expect(doc.querySelectorAll('script:not([type])')).toHaveLength(1);
    expect(doc.body.textContent).toContain('Includes unsaved edits');
  });

  test('embedded data cannot end its script element', () => {
    const value = { name: '</script>\u2028\u2029<!--' };
    const text = scriptJson(value);
    expect(text).not.toMatch(/[<\u2028\u2029]/);
    expect(JSON.parse(text)).toEqual(value);
  });

  test('search and filters count what they show', () => {
    // The page's body in this test's document, then its own script run over it.
    const page = new DOMParser().parseFromString(html, 'text/html');
    document.body.innerHTML = page.body.innerHTML;
    const doc = document;
    new Function(page.querySelector('script:not([type])')!.textContent!)();
    const count = () => doc.getElementById('count')!.textContent;
    expect(count()).toBe('10 entities');
    (doc.querySelector('button[data-filter="failed"]') as HTMLButtonElement).click();
    expect(count()).toBe('3 of 10 shown');
    (doc.querySelector('button[data-filter="all"]') as HTMLButtonElement).click();
    const search = doc.getElementById('search') as HTMLInputElement;
    search.value = 'good 4';
    search.dispatchEvent(new Event('input'));
    expect(count()).toBe('1 of 10 shown');
    expect(doc.querySelectorAll('tr[data-status]:not(.hidden)')).toHaveLength(1);
  });
});

describe('BCF', () => {
  const many = Array.from({ length: 1005 }, (_, i) => entityResult(i + 1, false));
  let n = 0;
  const guid = () => `00000000-0000-4000-8000-${(++n).toString(16).padStart(12, '0')}`;

  test('1,005 failing entities give 1,000 topics and one truncation topic', () => {
    const report = mergeRuns([run('a', 0, [specResult('s1', 'Walls', 'fail', many)])]);
    const project = reportToBcf(report, { title: 'My IDS', guid });
    const topics = [...project.topics.values()];
    expect(topics).toHaveLength(1001);
    const last = topics[1000]!;
    expect([last.title, last.topicType, last.labels]).toEqual([
      '... and 5 more entities (truncated at maxTopics)',
      'Info',
      ['IDS', 'truncated'],
    ]);
    const first = topics[0]!;
    expect(first.title).toBe('IfcWall: E1');
    expect(first.description!.split('\n')).toEqual([
      'IDS Validation Failure — 1 of 2 requirements failed',
      '',
      'Specification: Walls',
      'Entity Type: IfcWall',
      `GlobalId: ${ifcGuid(1)}`,
      'Name: E1',
    ]);
    expect([first.topicStatus, first.priority, first.labels]).toEqual([
      'Open',
      'Medium',
      ['IDS', 'Walls'],
    ]);
    expect(first.comments.map((c) => c.comment)).toEqual([
      '[property] Property P.X must exist\nFailure: Property set P not found\nExpected: 3',
    ]);
    const vp = first.viewpoints[0]!;
    expect(vp.components?.selection).toEqual([{ ifcGuid: ifcGuid(1) }]);
    expect(vp.components?.coloring).toEqual([
      { color: 'FFFF3333', components: [{ ifcGuid: ifcGuid(1) }] },
    ]);
  });

  test('an element without a usable GlobalId gets no viewpoint', () => {
    const bad = { ...entityResult(1, false), globalId: 'not-a-guid' };
    const report = mergeRuns([run('a', 0, [specResult('s1', 'Walls', 'fail', [bad])])]);
    const [t] = [...reportToBcf(report, { guid }).topics.values()];
    expect(t!.viewpoints).toEqual([]);
  });

  test('a failed specification without applicable elements is one cardinality topic', () => {
    const report = mergeRuns([run('a', 0, [specResult('s1', 'Beams', 'fail', [])])]);
    const [t] = [...reportToBcf(report, { guid }).topics.values()];
    expect([t!.title, t!.priority, t!.labels]).toEqual([
      'Beams: cardinality requirement not met',
      'High',
      ['IDS', 'Beams', 'cardinality'],
    ]);
  });

  const schemas = join(SHARED_DIR, 'standards/bcf/2.1');
  const haveXmllint = spawnSync('xmllint', ['--version']).status === 0;
  test.skipIf(!haveXmllint || !existsSync(schemas))(
    'every XML file of the archive passes the BCF 2.1 schemas',
    () => {
      const few = Array.from({ length: 12 }, (_, i) =>
        entityResult(i + 1, false, i === 0 ? '<&"\u00e9>' : `E${i}`),
      );
      const report = mergeRuns([run('a', 0, [specResult('s1', 'Walls & <doors>', 'fail', few)])]);
      const box = {
        min: [0, 0, 0] as [number, number, number],
        max: [1, 2, 3] as [number, number, number],
      };
      const project = reportToBcf(report, {
        title: 'R',
        maxTopics: 10,
        bounds: (id) => (id === 1 ? box : null),
      });
      const files = bcfArchiveFiles(project);
      const dir = mkdtempSync(join(tmpdir(), 'ids-bcf-'));
      try {
        const failures: string[] = [];
        for (const [name, data] of Object.entries(files)) {
          const xsd = bcfSchemaOf(name);
          if (!xsd) continue;
          const path = join(dir, name);
          mkdirSync(dirname(path), { recursive: true });
          writeFileSync(path, data);
          const r = spawnSync(
            'xmllint',
            ['--nonet', '--noout', '--schema', join(schemas, xsd), path],
            { encoding: 'utf8' },
          );
          if (r.status !== 0) failures.push(`${name}: ${r.stderr}`);
        }
        expect(failures).toEqual([]);
        expect(Object.keys(files).filter((f) => f.endsWith('.png')).length).toBe(10);
        const again = readBcfArchive(writeBcfArchive(project));
        expect(again.topics.size).toBe(11);
        expect(
          [...again.topics.values()].filter((t) => t.viewpoints[0]?.perspectiveCamera),
        ).toHaveLength(1);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  );

  test('the camera frames every corner of the box', () => {
    const box = {
      min: [2, 0, -1] as [number, number, number],
      max: [6, 3, 1] as [number, number, number],
    };
    const cam = cameraForBox(box, 16 / 9);
    expect(cam.fieldOfView).toBe(60);
    expect(cam.cameraUpVector).toEqual({ x: 0, y: 0, z: 1 });
    // Back to the viewer's Y-up axes to test the view.
    const eye = [cam.cameraViewPoint.x, cam.cameraViewPoint.z, -cam.cameraViewPoint.y];
    const d = [cam.cameraDirection.x, cam.cameraDirection.z, -cam.cameraDirection.y];
    expect(Math.hypot(...d)).toBeCloseTo(1, 12);
    expect(d[0]! / d[1]!).toBeCloseTo(0.6 / 0.5, 12);
    for (let i = 0; i < 8; i++) {
      const p = [i & 1 ? 6 : 2, i & 2 ? 3 : 0, i & 4 ? 1 : -1];
      const v = p.map((x, k) => x - eye[k]!);
      const along = v.reduce((s, x, k) => s + x * d[k]!, 0);
      const off = Math.sqrt(Math.max(0, v.reduce((s, x) => s + x * x, 0) - along * along));
      expect(along).toBeGreaterThan(0);
      expect(Math.atan2(off, along)).toBeLessThan(
        Math.atan((16 / 9) * Math.tan(Math.PI / 6)) * 1.2,
      );
    }
  });
});
