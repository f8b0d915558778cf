// The labels of the web viewer's own canvas: which elements take one, where (the centre of the
// element's box in the drawn scene) and what they say. The texts are worked out once per change
// of what decides the candidates and kept until the next; camera moves only place them again.

import { effect } from '@preact/signals';
import { editStore } from '../../data/edit_store';
import { isolatedIds } from '../../data/stores/isolation';
import { selection } from '../../data/stores/selection';
import { filterResult } from '../../data/sync/filter_result';
import {
  labelCandidates,
  labelLines,
  labelSettings,
  valueNames,
  type LabelSettings,
} from '../../data/sync/labels';
import { pageModels, resolveGlobalId, type PageModel } from '../../data/sync/models';
import { overlayCandidates, type LabelAnchor } from '../../viewer/labels/overlay';
import type { LabelEntry, LabelLayer } from '../../viewer/labels/label_layer';
import { clipBoxStore } from '../../viewer/section/clip_box_store';
import { hiddenIdSet, trackIdSet } from '../../viewer/selection/frame_inputs';
import type { SceneView } from '../../viewer/types';

const NO_IDS: ReadonlySet<number> = new Set();

export interface WebLabelInputs {
  settings: LabelSettings;
  models: readonly PageModel[];
  hidden: ReadonlySet<number>;
  isolated: ReadonlySet<number> | null;
  deleted: ReadonlySet<number>;
}

/** The anchors of the settings' candidates: drawn, not deleted, hidden or isolated away. */
export function webLabelAnchors(
  inputs: WebLabelInputs,
  scene: Pick<SceneView, 'entityBounds' | 'entityBoundsEach'>,
): LabelAnchor[] {
  if (!inputs.settings.enabled) return [];
  const ids: number[] = [];
  const seen = new Set<number>();
  for (const id of labelCandidates(inputs.settings, inputs.models)) {
    if (seen.has(id) || inputs.deleted.has(id)) continue;
    seen.add(id);
    ids.push(id);
  }
  // One pass for all: asked one by one, a scene of instances is walked once per candidate.
  const bounds = scene.entityBoundsEach?.(ids);
  const anchors: LabelAnchor[] = [];
  for (const id of ids) {
    const b = bounds ? bounds.get(id) : scene.entityBounds([id]);
    if (!b) continue;
    anchors.push({
      id,
      centre: [(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2, (b.min.z + b.max.z) / 2],
    });
  }
  return overlayCandidates(anchors, inputs.hidden, inputs.isolated);
}

/** The anchors with their lines; elements without any line are left out. Null when stale. */
export async function webLabelEntries(
  anchors: readonly LabelAnchor[],
  settings: LabelSettings,
  models: readonly PageModel[],
  stale: () => boolean = () => false,
): Promise<LabelEntry[] | null> {
  const names = valueNames(settings.properties);
  const out: LabelEntry[] = [];
  for (const a of anchors) {
    const hit = resolveGlobalId(a.id, models);
    if (!hit) continue;
    const lines = await labelLines(hit.model, hit.localId, names);
    if (stale()) return null;
    if (lines.length > 0) out.push({ ...a, lines });
  }
  return out;
}

export interface WebLabelHost {
  layer: LabelLayer;
  scene(): SceneView | null;
  requestRender(): void;
}

// Without labels the hidden set is not needed: follow its changes without copying it.
function labelHidden(enabled: boolean): ReadonlySet<number> {
  if (enabled) return hiddenIdSet.value;
  trackIdSet('hidden.ids');
  return NO_IDS;
}

/** Follows the label settings and everything the candidates depend on; returns the stop. */
export function startWebLabels(host: WebLabelHost): () => void {
  let generation = 0;
  const stop = effect(() => {
    const settings = labelSettings.value;
    void filterResult.value;
    if (settings.source === 'selected') void selection.value;
    void editStore.version.value;
    void clipBoxStore.state.value;
    const inputs: WebLabelInputs = {
      settings,
      models: pageModels.value,
      hidden: labelHidden(settings.enabled),
      isolated: isolatedIds.value,
      deleted: editStore.deletedIds.value,
    };
    const mine = ++generation;
    const scene = host.scene();
    const anchors = scene ? webLabelAnchors(inputs, scene) : [];
    if (anchors.length === 0) {
      host.layer.clear();
      return;
    }
    void webLabelEntries(anchors, settings, inputs.models, () => mine !== generation).then(
      (entries) => {
        if (entries === null || mine !== generation) return;
        host.layer.setLabels(entries, {
          textColor: settings.textColor,
          backgroundColor: settings.backgroundColor,
          backgroundEnabled: settings.backgroundEnabled,
        });
        host.requestRender();
      },
      (err: unknown) => console.warn('[labels] label texts failed:', err),
    );
  });
  return () => {
    generation++;
    stop();
    host.layer.clear();
  };
}
