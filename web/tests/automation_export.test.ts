// export_model: the given options stored in the export panel's settings (others kept), the file
// named as the panel names it, and the refusals while busy or for an unknown format.

import { describe, expect, test } from 'vitest';
import { DEFAULT_OPTIONS } from '../src/panels/export/ExportPanel';
import type { ExportKind, Outcome, PanelOptions } from '../src/panels/export/run';
import type { RouteModel } from '../src/panels/export/routes';
import { exportModelTool, type ExportToolDeps } from '../src/shell/automation/export_tool';

function deps(
  busy = false,
  over: Partial<PanelOptions> = {},
  outcome: Outcome | null = { kind: 'saved', path: 'House.ifc', federated: 0 },
) {
  const started: ExportKind[] = [];
  let options: PanelOptions = { ...DEFAULT_OPTIONS, ...over };
  const d: ExportToolDeps = {
    busy: () => busy,
    options: {
      peek: () => options,
      get value() {
        return options;
      },
      set value(v) {
        options = v;
      },
    },
    models: () => [{ id: 'm', name: 'House.ifc' } as unknown as RouteModel],
    start: (kind) => {
      started.push(kind);
      return Promise.resolve(outcome);
    },
  };
  return { d, started, options: () => options };
}

describe('export_model', () => {
  test.each([
    [{}, 'ifc', 'House.ifc'],
    [{ format: 'ifc', targetSchema: 'ifc5' }, 'ifc', 'House.ifcx'],
    [{ format: 'glb', fileName: 'Site plan.glb' }, 'glb', 'Site plan.glb'],
    [{ format: 'usda' }, 'usda', 'House.usda'],
  ])('%j starts %s as %s', async (args, kind, file) => {
    const { d, started } = deps();
    expect(await exportModelTool(args, d)).toEqual({
      ok: true,
      format: kind,
      file,
      note: 'Export started — the file downloads in the browser.',
    });
    expect(started).toEqual([kind]);
  });

  test('stores the given options and keeps the others', async () => {
    const { d, options } = deps(false, { deleteEmptyContainers: true, scope: 'single' });
    await exportModelTool({ visibleOnly: true, applyMutations: false, targetSchema: 'IFC2X3' }, d);
    expect(options()).toMatchObject({
      scope: 'merged',
      visibleOnly: true,
      applyChanges: false,
      target: 'IFC2X3',
      deleteEmptyContainers: true,
    });
  });

  test('refuses while an export runs and for an unknown format', async () => {
    const busy = deps(true);
    expect(await exportModelTool({}, busy.d)).toEqual({ error: 'An export is already running.' });
    const odd = deps();
    expect(await exportModelTool({ format: 'dwg' }, odd.d)).toEqual({
      error: 'Unknown format: dwg. Use ifc, glb or usda.',
    });
    expect([busy.started, odd.started]).toEqual([[], []]);
  });

  // The answer waits for the run, so a run that fails reaches the caller as an error.
  test.each<[string, Outcome | null, object]>([
    [
      'a failed run',
      {
        kind: 'failed',
        title: 'Export failed',
        body: 'x',
        error: 'desktop bridge is not available for export_ifc_native',
      },
      { error: 'Export failed: desktop bridge is not available for export_ifc_native' },
    ],
    ['a cancelled save', { kind: 'cancelled' }, { ok: true }],
    ['no run (nothing open)', null, { ok: true }],
  ])('answers %s', async (_, outcome, answer) => {
    const { d } = deps(false, {}, outcome);
    expect(await exportModelTool({}, d)).toMatchObject(answer);
  });
});
