// The federation tag of a model: a short free label ("AR", "MEP") the file card sets through a
// combobox offering the tags in use and a few usual ones.

import { invoke } from '../../platform/ipc';
import { hubValue } from '../../platform/hub_keys';
import { parseModelRecords } from '../../data/sync/models';

export const TAG_MAX = 24;
export const TAG_SUGGESTIONS = ['AR', 'ST', 'MEP', 'FAC', 'SITE', 'HVAC', 'ELEC', 'PLUMB', 'CIVIL'];

/** A tag as the model list keeps it: trimmed, white space folded to one blank, 24 characters. */
export function normalizeTag(text: string): string {
  return Array.from(text.trim().replace(/\s+/g, ' ')).slice(0, TAG_MAX).join('').trim();
}

/** The tags in use first, then the usual ones, each once. */
export function tagSuggestions(used: readonly string[]): string[] {
  const out: string[] = [];
  for (const tag of [...used, ...TAG_SUGGESTIONS]) {
    const t = normalizeTag(tag);
    if (t !== '' && !out.includes(t)) out.push(t);
  }
  return out;
}

/**
 * Changes a model's entry on the native side, which owns the model list: `native_federation_edit`
 * with the record's scene and revision, so an edit of a model that changed meanwhile is refused
 * rather than applied to the wrong one.
 */
export async function federationEdit(
  modelId: string,
  action: Record<string, unknown>,
): Promise<void> {
  const record = parseModelRecords(hubValue<unknown>('models').signal.peek()).find(
    (r) => r.id === modelId,
  );
  if (!record) throw new Error(`No loaded model ${modelId}`);
  await invoke('native_federation_edit', {
    id: record.id,
    scene: record.scene,
    revision: record.revision,
    action,
  });
}

/** Sets a model's tag; an empty tag removes it. */
export function setModelTag(modelId: string, tag: string): Promise<void> {
  return federationEdit(modelId, { kind: 'tag', value: normalizeTag(tag) });
}

/** What the layer list of an IFC5 model asks for; the stack is weakest first. */
export type IfcxLayerAction =
  | { kind: 'add'; path: string }
  | { kind: 'toggle'; layerId: string }
  | { kind: 'remove'; layerId: string }
  | { kind: 'move'; layerId: string; delta: 1 | -1 };

/** Changes an IFC5 model's layer stack; the model reloads with it. */
export function editIfcxLayer(modelId: string, action: IfcxLayerAction): Promise<void> {
  return federationEdit(modelId, { ...action });
}
