// The export panel's choice of exporter for an IFC request, over small made-up model lists.
import { describe, expect, it } from 'vitest';
import { APP_VERSION } from '../src/platform/version';
import {
  EXPORT_FAILURES,
  chooseIfcRoute,
  failureReason,
  headerApplication,
  mergeDeclined,
  nativeReplySaved,
  panelSchemaOf,
  scopeOnOpen,
  type IfcRequest,
  type RouteModel,
} from '../src/panels/export/routes';

function model(id: string, extra: Partial<RouteModel> = {}): RouteModel {
  return {
    id,
    name: `${id}.ifc`,
    format: 'ifc',
    sourcePath: `/models/${id}.ifc`,
    hidden: [],
    unappliedEdits: false,
    placementShift: false,
    ...extra,
  };
}

function request(models: RouteModel[], extra: Partial<IfcRequest> = {}): IfcRequest {
  return {
    models,
    scope: models.length === 1 ? 'single' : 'merged',
    selectedModelId: models[0]?.id ?? '',
    target: '',
    visibleOnly: false,
    applyChanges: true,
    zip: false,
    nativeEdits: true,
    isolationActive: false,
    ...extra,
  };
}

describe('export routes', () => {
  it('opens in the single scope only when exactly one model can be exported', () => {
    const cases: [RouteModel[], 'merged' | 'single'][] = [
      [[model('a')], 'single'],
      [[model('a'), model('s', { format: 'scan' }), model('g', { format: 'glb' })], 'single'],
      [[model('a'), model('b')], 'merged'],
      [[], 'merged'],
    ];
    for (const [models, want] of cases) expect(scopeOnOpen(models, 'merged')).toBe(want);
  });

  it('names schemas by their version prefix', () => {
    const cases: [string, string][] = [
      ['IFC2X3', 'IFC2X3'],
      ['IFC2X3_TC1', 'IFC2X3'],
      ['IFC4X3_ADD2', 'IFC4X3'],
      ['IFC5', 'IFC5'],
      ['IFC4', 'IFC4'],
      ['', 'IFC4'],
    ];
    for (const [version, want] of cases) expect(panelSchemaOf(version)).toBe(want);
  });

  it('takes the native single route only when the desktop can write the file as asked', () => {
    const cases: [string, IfcRequest, string][] = [
      ['whole model from disk', request([model('a')]), 'native-single'],
      [
        'edits left out',
        request([model('a', { unappliedEdits: true })], { applyChanges: false }),
        'native-single',
      ],
      ['edits the desktop holds', request([model('a', { unappliedEdits: true })]), 'native-single'],
      ['hidden ids not asked for', request([model('a', { hidden: [5] })]), 'native-single'],
      // Hiding without an isolation cannot be said to the native allowlist filter.
      [
        'hidden without isolation',
        request([model('a', { hidden: [5] })], { visibleOnly: true }),
        'page',
      ],
      ['zip', request([model('a')], { zip: true }), 'page'],
      ['no source file', request([model('a', { sourcePath: undefined })]), 'page'],
      [
        'page edits',
        request([model('a', { unappliedEdits: true })], { nativeEdits: false }),
        'page',
      ],
      ['placement shift', request([model('a', { placementShift: true })]), 'page'],
      [
        'isolation',
        request([model('a', { isolated: [5] })], { visibleOnly: true, isolationActive: true }),
        'page',
      ],
    ];
    for (const [label, req, want] of cases) expect(chooseIfcRoute(req).kind, label).toBe(want);
  });

  it('refuses what no exporter can write, with the texts the user sees', () => {
    const ifcx = model('x', { format: 'ifcx', name: 'x.ifcx' });
    const cases: [string, IfcRequest, string][] = [
      [
        'IFC5 source to IFC4',
        request([ifcx], { target: 'IFC4' }),
        'An IFC5 source cannot currently be exported as IFC STEP.',
      ],
      [
        'IFC5 source kept',
        request([ifcx, model('a')]),
        'An IFC5 source cannot currently be exported as IFC STEP.',
      ],
      [
        'two models to IFC5',
        request([model('a'), model('b')], { target: 'IFC5' }),
        'IFC5 export supports one model. Choose a single model.',
      ],
      ['nothing loaded', request([]), 'The current selection contains no exportable elements.'],
      [
        'every isolated id hidden',
        request([model('a', { hidden: [5], isolated: [5] })], {
          visibleOnly: true,
          isolationActive: true,
        }),
        'The current selection contains no exportable elements.',
      ],
      [
        'only a point cloud',
        request([model('s', { format: 'scan' })]),
        'The current selection contains no exportable elements.',
      ],
    ];
    for (const [label, req, text] of cases) {
      const route = chooseIfcRoute(req);
      expect(route.kind, label).toBe('fail');
      if (route.kind === 'fail') expect(EXPORT_FAILURES[route.code], label).toBe(text);
    }
    expect(failureReason('export:no-elements')).toBe('no-elements');
  });

  it('merges natively unless a model blocks it, and says which', () => {
    const a = model('a');
    expect(chooseIfcRoute(request([a, model('b')])).kind).toBe('native-merge');
    const cases: [string, IfcRequest, string][] = [
      [
        'shift',
        request([a, model('b', { placementShift: true, name: 'Annex.ifc' })]),
        'Annex.ifc: has an origin-shift transform',
      ],
      ['zip', request([a, model('b')], { zip: true }), 'zip export requested'],
      [
        'page model',
        request([a, model('b', { sourcePath: undefined })]),
        'b.ifc: no source path (not opened from disk)',
      ],
      [
        'edits',
        request([a, model('b', { unappliedEdits: true })], { nativeEdits: false }),
        'b.ifc: has unapplied edits',
      ],
      [
        'hide-only',
        request([a, model('b', { hidden: [3] })], { visibleOnly: true }),
        'b.ifc: hide-only filter (the native filter is an allowlist)',
      ],
      [
        'isolation',
        request([model('a', { isolated: [1] }), model('b', { isolated: [2] })], {
          visibleOnly: true,
          isolationActive: true,
        }),
        'native filtered IFC does not yet preserve inverse properties, quantities and hierarchy',
      ],
    ];
    for (const [label, req, blocker] of cases) {
      const route = chooseIfcRoute(req);
      expect(route.kind, label).toBe('page');
      if (route.kind === 'page')
        expect(route.log, label).toBe(
          `[export] native merge skipped — ${blocker}; using the webview route`,
        );
    }
  });

  it('falls back from a declined merge and counts an empty reply path as a failure', () => {
    expect(
      mergeDeclined(
        "UNIT_RESCALE_REQUIRED: a model's length unit differs and normalize was asked for",
      ),
    ).toBe(true);
    expect(mergeDeclined('ID_SPACE_OVERFLOW: 1 model(s) would overflow the EXPRESS id space')).toBe(
      true,
    );
    expect(mergeDeclined('read error (/m/a.ifc): No such file or directory')).toBe(false);
    expect(nativeReplySaved({ path: '' })).toBe(false);
    expect(nativeReplySaved({})).toBe(false);
    expect(nativeReplySaved({ path: '/out/a.ifc' })).toBe(true);
  });

  it("writes the program's own version into the header", () => {
    expect(headerApplication(APP_VERSION)).toBe(`Quovix ${APP_VERSION}`);
    expect(headerApplication(APP_VERSION)).not.toBe('Quovix 3.0.0');
  });
});
