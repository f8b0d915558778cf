import { describe, expect, test } from 'vitest';
import { readBcfArchive } from '../../src/data/bcf';
import {
  exportClashBcf,
  exportClashCsv,
  exportClashTemplate,
  importClashTemplate,
  type ReportDeps,
} from '../../src/panels/clash/report_actions';
import { templateText } from '../../src/panels/clash/report_template';
import { createClashStore } from '../../src/panels/clash/store';
import { clash, result } from './fixtures';

const NOW = new Date('2026-03-01T10:00:00Z');

function setup(save: ReportDeps['save']) {
  const store = createClashStore();
  const list = [clash('c1', { a: { name: '=cmd' } })];
  store.result.value = result(list);
  const saved: { name: string; mime: string; bytes: Uint8Array }[] = [];
  const deps: ReportDeps = {
    save: async (bytes, name, mime) => {
      saved.push({ bytes, name, mime });
      return save(bytes, name, mime);
    },
    reviews: new Map(),
    models: new Map([['m1', { name: 'arch.ifc', offset: 0 }]]),
    visible: list,
    now: NOW,
  };
  return { store, deps, saved };
}

describe('report buttons', () => {
  test('a saved CSV says where it went', async () => {
    const { store, deps, saved } = setup(async (_, name) => `/home/u/Downloads/${name}`);
    expect(await exportClashCsv(store, deps)).toBe('/home/u/Downloads/clashes_2026-03-01.csv');
    expect(store.notice.value).toBe('Saved to /home/u/Downloads/clashes_2026-03-01.csv');
    const text = new TextDecoder('utf-8', { ignoreBOM: true }).decode(saved[0]!.bytes);
    expect(text.startsWith('\uFEFFrun_id,')).toBe(true);
    expect(text).toContain("'=cmd");
  });

  test('a failing save shows the export failure; a cancelled one says nothing', async () => {
    const failing = setup(async () => {
      throw new Error('disk full');
    });
    await exportClashBcf(failing.store, failing.deps);
    expect(failing.store.error.value).toBe('Export failed: disk full');
    const cancelled = setup(async () => null);
    await exportClashCsv(cancelled.store, cancelled.deps);
    expect(cancelled.store.error.value).toBeNull();
    expect(cancelled.store.notice.value).toBeNull();
  });

  test('the BCF archive is saved as clashes.bcfzip and reads back', async () => {
    const { store, deps, saved } = setup(async (_, name) => name);
    await exportClashBcf(store, deps, { author: 'ana' });
    expect(saved[0]!.name).toBe('clashes.bcfzip');
    const topics = [...readBcfArchive(saved[0]!.bytes).topics.values()];
    expect(topics.map((t) => t.creationAuthor)).toEqual(['ana']);
  });

  test('the BCF viewpoints stand in the world, not about the viewer origin', async () => {
    // Clash points are relative to the viewer's origin; a viewpoint written without it lands
    // that far off in any other tool, and in this one after an import.
    const plain = setup(async (_, name) => name);
    await exportClashBcf(plain.store, plain.deps);
    const shifted = setup(async (_, name) => name);
    await exportClashBcf(shifted.store, { ...shifted.deps, originShift: () => [11.5, 5.75, 14] });
    const camera = (bytes: Uint8Array) =>
      [...readBcfArchive(bytes).topics.values()][0]!.viewpoints[0]!.perspectiveCamera!;
    const a = camera(plain.saved[0]!.bytes);
    const b = camera(shifted.saved[0]!.bytes);
    // Page (x, y, z) is BCF (x, -z, y).
    expect(b.cameraViewPoint.x - a.cameraViewPoint.x).toBeCloseTo(11.5, 9);
    expect(b.cameraViewPoint.y - a.cameraViewPoint.y).toBeCloseTo(-14, 9);
    expect(b.cameraViewPoint.z - a.cameraViewPoint.z).toBeCloseTo(5.75, 9);
    expect(b.cameraDirection).toEqual(a.cameraDirection);
    // An explicit shift of the caller still wins.
    const told = setup(async (_, name) => name);
    await exportClashBcf(
      told.store,
      { ...told.deps, originShift: () => [100, 0, 0] },
      {
        originShift: [11.5, 5.75, 14],
      },
    );
    expect(camera(told.saved[0]!.bytes).cameraViewPoint).toEqual(b.cameraViewPoint);
  });

  test('without a run there is nothing to write', async () => {
    const { store, deps, saved } = setup(async (_, n) => n);
    store.result.value = null;
    expect(await exportClashCsv(store, deps)).toBeNull();
    expect(await exportClashBcf(store, deps)).toBeNull();
    expect(saved).toEqual([]);
  });

  test('a template goes out and comes back in; a broken one is refused', async () => {
    const { store, saved } = setup(async (_, n) => n);
    store.matrix.value = {
      sections: [{ id: 'sec-a', name: 'Walls', source: 'types', selector: 'IfcWall' }],
      pairs: [{ a: 'sec-a', b: 'sec-a', severity: 'minor' }],
    };
    await exportClashTemplate(store, async (bytes, name) => {
      saved.push({ bytes, name, mime: '' });
      return name;
    });
    expect(saved[0]!.name).toBe('clash-template.json');
    const other = createClashStore();
    other.result.value = result([clash('x')]);
    expect(importClashTemplate(other, new TextDecoder().decode(saved[0]!.bytes))).toBe(true);
    expect(other.matrix.value).toEqual(store.matrix.value);
    expect(other.result.value).toBeNull();
    const before = other.matrix.value;
    expect(
      importClashTemplate(other, templateText(other).replace('"version": 1', '"version": 9')),
    ).toBe(false);
    expect(other.error.value).toBe('Invalid clash template');
    expect(other.matrix.value).toBe(before);
  });
});
