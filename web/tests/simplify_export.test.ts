// "Export simplified IFC": each model with simplified elements is saved as "<name>_demesh.ifc";
// a failure shows as the export's failure, and a cancelled save leaves no result.
import { afterEach, describe, expect, test } from 'vitest';
import { pageModels, type PageModel } from '../src/data/sync/models';
import { exportFailure, exportSimplified } from '../src/panels/export/ExportPanel';
import { exportBusy, exportResult } from '../src/panels/export/state';
import { SAVE_CANCELLED } from '../src/panels/export/page_route';
import { simplifiedFileName, type SimplificationStore } from '../src/panels/simplify/store';

afterEach(() => {
  pageModels.value = [];
  exportFailure.value = null;
  exportResult.value = null;
});

const model = (id: string, name: string) => ({ id, name }) as unknown as PageModel;

function fakeStore(simplified: string[], fail?: string) {
  const exported: string[] = [];
  const store = {
    simplifiedModels: () => simplified,
    exportModel: async (id: string) => {
      if (fail) throw new Error(fail);
      exported.push(id);
      return { bytes: new TextEncoder().encode(`ISO-10303-21; ${id}`) };
    },
  } as unknown as SimplificationStore;
  return { store, exported };
}

describe('export of simplified models', () => {
  test('the file name drops ".ifc" whatever its case and adds "_demesh.ifc"', () => {
    expect(simplifiedFileName('House.IFC')).toBe('House_demesh.ifc');
    expect(simplifiedFileName('a.ifc.ifc')).toBe('a.ifc_demesh.ifc');
    expect(simplifiedFileName('scan')).toBe('scan_demesh.ifc');
  });

  test('every model with simplified elements is saved, the others are not', async () => {
    pageModels.value = [model('a', 'A.ifc'), model('b', 'B.ifc'), model('c', 'C.ifc')];
    const { store, exported } = fakeStore(['c', 'a']);
    const saved: [string, string, string][] = [];
    await exportSimplified(store, async (bytes, name, mime) => {
      saved.push([name, new TextDecoder().decode(bytes), mime]);
      return `/downloads/${name}`;
    });
    expect(exported).toEqual(['a', 'c']);
    expect(saved).toEqual([
      ['A_demesh.ifc', 'ISO-10303-21; a', 'application/x-step'],
      ['C_demesh.ifc', 'ISO-10303-21; c', 'application/x-step'],
    ]);
    expect(exportResult.value).toEqual({ ok: true, path: '/downloads/C_demesh.ifc' });
    expect(exportBusy.value).toBe(false);
  });

  test('a failed export shows its message; a cancelled save is no failure', async () => {
    pageModels.value = [model('a', 'A.ifc')];
    await exportSimplified(
      fakeStore(['a'], 'DemeshSession.exportIfc: nothing simplified yet').store,
    );
    expect(exportFailure.value?.title).toBe('Export failed');
    expect(exportFailure.value?.error).toBe('DemeshSession.exportIfc: nothing simplified yet');
    expect(exportResult.value).toEqual({
      ok: false,
      error: 'DemeshSession.exportIfc: nothing simplified yet',
    });
    exportFailure.value = null;
    await exportSimplified(fakeStore(['a']).store, () => Promise.reject(new Error(SAVE_CANCELLED)));
    expect(exportFailure.value).toBeNull();
    expect(exportResult.value).toBeNull();
    // Nothing simplified: nothing starts.
    await exportSimplified(fakeStore([]).store, () => Promise.reject(new Error('no save')));
    expect(exportResult.value).toBeNull();
  });
});
