// IFC grids drawn by the native renderer (left page): once the grids are asked for, each STEP
// model's grid axes are turned into line buckets and sent with `native_grids_set`, and the
// catalogue of buckets goes to `native.grids.catalog` for the grids tool window. Results are
// cached per scene, model and geometry revision, so a reloaded model is read again and an
// unchanged one never is.

import { effect } from '@preact/signals';
import { hubValue } from '../../platform/hub_keys';
import { invoke, errorText } from '../../platform/ipc';
import { t, tf } from '../../translations';
import { geometryIndex } from './geometry_index';
import { modelReplica, modelsInStep, pageModels, type ModelRecord, type PageModel } from './models';
import type { GridData } from './store';

type Point = [number, number, number];

export interface GridBucket {
  key: string;
  label: string;
  /** Segment end points in pairs, in metres. */
  lines: Point[];
  labels: { content: string; pos: Point }[];
}

export interface GridCatalog {
  loading: boolean;
  error: string;
  buckets: { key: string; label: string; modelName: string }[];
}

function scaled(p: readonly number[], s: number): Point {
  return [(p[0] ?? 0) * s, (p[1] ?? 0) * s, (p[2] ?? 0) * s];
}

/** The buckets of one model: one per grid elevation, keyed by scene and model. */
export function gridBuckets(
  grids: readonly GridData[],
  unitScale: number,
  keyPrefix: string,
): GridBucket[] {
  const byElevation = new Map<number, GridData[]>();
  for (const g of grids) {
    if (g.axes.length === 0) continue;
    const elevation = Math.round(g.elevation * unitScale * 1000) / 1000;
    const list = byElevation.get(elevation);
    if (list) list.push(g);
    else byElevation.set(elevation, [g]);
  }
  const several = byElevation.size > 1;
  return [...byElevation]
    .sort(([a], [b]) => a - b)
    .map(([elevation, list], n) => ({
      key: several ? `${keyPrefix}/${n}` : keyPrefix,
      label: several ? tf('dock.gridAt', { elevation: elevation.toFixed(2) }) : t('dock.grid'),
      // One segment between each pair of neighbouring vertices, so a bent axis keeps its bends.
      lines: list.flatMap((g) =>
        g.axes.flatMap((a) => {
          const pts = a.points && a.points.length >= 2 ? a.points : [a.start, a.end];
          return pts.slice(1).flatMap((p, i) => [scaled(pts[i]!, unitScale), scaled(p, unitScale)]);
        }),
      ),
      // A tag at both ends, so the axis can be named from either side of the plan.
      labels: list.flatMap((g) =>
        g.axes
          .filter((a) => a.tag !== '')
          .flatMap((a) => [
            { content: a.tag, pos: scaled(a.start, unitScale) },
            { content: a.tag, pos: scaled(a.end, unitScale) },
          ]),
      ),
    }));
}

interface Built {
  buckets: GridBucket[];
  error: string | null;
}

/** Starts the grid sync of the left page; returns the stop function. */
export function startGridSync(): () => void {
  const controls = hubValue<{ requested?: boolean; visible?: unknown[] }>('native.grids.controls');
  const catalog = hubValue<GridCatalog>('native.grids.catalog');
  const cache = new Map<string, Promise<Built>>();

  const buildAndSend = async (w: {
    model: PageModel;
    record: ModelRecord;
    revision: number;
  }): Promise<Built> => {
    let built: Built;
    try {
      const grids = await w.model.store.grids();
      const prefix = `${w.record.scene}/${w.model.id}`;
      built = { buckets: gridBuckets(grids, w.model.store.lengthUnitScale, prefix), error: null };
    } catch (err) {
      return { buckets: [], error: errorText(err) };
    }
    try {
      await invoke('native_grids_set', {
        model: w.model.modelIndex + 1,
        path: w.model.sourcePath,
        scene: w.record.scene,
        revision: w.revision,
        buckets: built.buckets,
      });
    } catch (err) {
      console.warn('[native-layout] native_grids_set was not applied', err);
    }
    return built;
  };
  let generation = 0;

  const run = async (): Promise<void> => {
    const mine = ++generation;
    const stale = (): boolean => mine !== generation;
    const index = geometryIndex();
    const replica = modelReplica();
    if (!index || !replica) return;
    const records = new Map<string, ModelRecord>(replica.records.peek().map((r) => [r.id, r]));
    const work: { model: PageModel; record: ModelRecord; revision: number; key: string }[] = [];
    for (const model of pageModels.peek()) {
      const record = records.get(model.id);
      const revision = index.tableRevision(model);
      if (model.format !== 'step' || !record || revision === null) continue;
      work.push({ model, record, revision, key: `${record.scene}/${model.id}/${revision}` });
    }
    if (work.some((w) => !cache.has(w.key)))
      catalog.value = { ...catalog.signal.peek(), loading: true };
    const entries: GridCatalog['buckets'] = [];
    const errors: string[] = [];
    for (const w of work) {
      // Builds in flight are shared: a newer run waits for the same one instead of reading the
      // model again, and each key's grids are sent once.
      let pending = cache.get(w.key);
      if (!pending) {
        pending = buildAndSend(w);
        cache.set(w.key, pending);
      }
      const built = await pending;
      if (stale()) return;
      if (built.error !== null) errors.push(`${w.model.name}: ${built.error}`);
      for (const b of built.buckets)
        entries.push({ key: b.key, label: b.label, modelName: w.model.name });
    }
    catalog.value = { buckets: entries, loading: false, error: errors.join('\n') };
    // Only a page in step with the hub knows which models left; keys of models still here stay,
    // even while their buckets are being built.
    if (!replica.inStep.peek()) return;
    const prefixes = pageModels
      .peek()
      .flatMap((m) => (records.has(m.id) ? [`${records.get(m.id)!.scene}/${m.id}`] : []));
    const present = (k: string): boolean => prefixes.some((p) => k === p || k.startsWith(`${p}/`));
    const c = controls.signal.peek();
    const visible = Array.isArray(c?.visible) ? c.visible : [];
    const kept = visible.filter((k: unknown) => typeof k === 'string' && present(k));
    if (kept.length !== visible.length) controls.value = { ...c, visible: kept };
  };

  const stop = effect(() => {
    const requested = controls.value?.requested === true;
    void geometryIndex()?.version.value;
    void pageModels.value;
    void modelsInStep.value;
    if (requested) void run();
  });
  return () => {
    stop();
    generation++;
  };
}
