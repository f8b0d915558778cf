// The side panel's "ids" entry: one store per page over the page's models, writing the verdicts,
// colours and isolated results to the hub, and saving reports through the page's saver.

import { computed, effect } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import type { IdsDocument } from '../../data/ids/types';
import { hubValue } from '../../platform/hub_keys';
import { editState } from '../../platform/edit_state';
import { saveBytes } from '../../platform/saves';
import { idsColors } from '../../data/sync/colors';
import { elementGeometry } from '../../data/sync/element_geometry';
import { setIdsResultGroup } from '../../data/sync/filter_result';
import { pageModels } from '../../data/sync/models';
import { currentEditStore } from '../../data/edit/edit_store';
import { sceneModelOf } from './scene';
import { IdsEditor } from './editor';
import { IdsPanel } from './IdsPanel';
import { IdsService } from './service';
import { IdsStore } from './store';

let pageStore: IdsStore | null = null;

export function idsStore(): IdsStore {
  pageStore ??= new IdsStore({
    models: () => {
      const edits = currentEditStore();
      return pageModels.peek().flatMap((m) => sceneModelOf(m, edits) ?? []);
    },
    sceneKey: () =>
      pageModels
        .peek()
        .map((m) => `${m.id}@${m.offset}`)
        .join(','),
    // The desktop's edit revision counts deletions; the page's store counts overlay edits.
    editVersion: computed(
      () => editState().document.value.revision + currentEditStore().version.value,
    ),
    publishVerdicts: (doc) => {
      hubValue<unknown>('ids.verdicts').value = doc;
    },
    publishColors: (colors) => {
      idsColors.value = colors;
    },
    publishIsolation: (ids) => setIdsResultGroup(ids),
    save: saveBytes,
    // The viewer's element boxes frame each BCF topic's camera.
    bounds: (globalId) => {
      const box = elementGeometry.peek().boundsOf?.(globalId);
      return box ? { min: [...box.min], max: [...box.max] } : null;
    },
  });
  return pageStore;
}

let pageEditor: IdsEditor | null = null;

export function idsEditor(): IdsEditor {
  pageEditor ??= new IdsEditor();
  return pageEditor;
}

let pageService: IdsService | null = null;

/** The page's IDS operations for the automation tools, over the panel's own store and editor. */
export function idsService(): IdsService {
  pageService ??= new IdsService(idsStore(), idsEditor(), () => pageModels.peek().length);
  return pageService;
}

const AUTHORED_KEY = 'ids.authored';
const APPLIED_KEY = 'ids.authored.applied';
export const RUN_KEY = 'ids.run';
const RUN_APPLIED_KEY = 'ids.run.applied';

/** What an automation run validated: the loaded document, or the one being authored. */
export type IdsRunSource = 'loaded' | 'authored';

// Runs this page asked for itself: its own store already holds their report.
const ownRuns = new Set<number>();
let runSeq = 0;

/**
 * Asks the IDS panel to show a validation an automation tool ran on another page's service: the
 * panel runs the same document over its own store, so its report, colours and isolation follow.
 */
export function requestPanelRun(source: IdsRunSource): void {
  const seq = Date.now() * 1000 + (runSeq++ % 1000);
  ownRuns.add(seq);
  hubValue<unknown>(RUN_KEY).value = { seq, source };
}

async function runInPanel(service: IdsService, source: IdsRunSource): Promise<void> {
  const authoring =
    service.editorMode() === 'edit' && service.editorDocument().specifications.length > 0;
  if ((source === 'authored' || !service.document()) && authoring)
    await service.validateEditorNow();
  else if (service.document()) await service.runValidation();
}

/**
 * Takes a document an automation tool authored in another view into this panel's editor, and
 * repeats a validation a tool ran there, each once:
 * the sequence number applied is kept in the hub, so a panel opened later does not take an old
 * one again over the user's own edits.
 */
export function followAuthoredIds(): () => void {
  return effect(() => {
    const authored = hubValue<unknown>(AUTHORED_KEY).value as {
      seq?: unknown;
      document?: unknown;
    } | null;
    const run = hubValue<unknown>(RUN_KEY).value as { seq?: unknown; source?: unknown } | null;
    // The document first, so a run asked for with it validates that document.
    if (authored && typeof authored.seq === 'number' && authored.document) {
      const applied = hubValue<unknown>(APPLIED_KEY);
      if (applied.signal.peek() !== authored.seq) {
        applied.value = authored.seq;
        const service = idsService();
        service.setEditorDocument(authored.document as IdsDocument);
        service.setEditorMode('edit');
      }
    }
    if (!run || typeof run.seq !== 'number') return;
    const ranHere = hubValue<unknown>(RUN_APPLIED_KEY);
    if (ranHere.signal.peek() === run.seq) return;
    ranHere.value = run.seq;
    if (ownRuns.has(run.seq)) return;
    const source: IdsRunSource = run.source === 'authored' ? 'authored' : 'loaded';
    runInPanel(idsService(), source).catch((err: unknown) =>
      console.warn('[ids] panel run failed', err),
    );
  });
}

export const LOADED_KEY = 'ids.loaded';

/** The document the IDS panel holds, as shared with the other views; null when none is loaded. */
export interface SharedIds {
  seq: number;
  name: string;
  document: IdsDocument;
}

// Documents this page shared itself: its own store already holds them.
const ownShares = new Set<number>();
let shareSeq = 0;

/** True when `seq` names a document this page shared, so it has nothing to take. */
export function sharedByThisPage(seq: number): boolean {
  return ownShares.has(seq);
}

/**
 * Shares the panel's loaded document (an imported file, or the editor's after "Validate now")
 * so that validation asked for in another view checks the same document.
 */
export function shareLoadedIds(): () => void {
  return effect(() => {
    const store = idsStore();
    const document = store.document.value;
    const name = store.fileName.value ?? 'loaded.ids';
    const shared = hubValue<unknown>(LOADED_KEY);
    if (!document) {
      if (shared.signal.peek() !== null) shared.value = null;
      return;
    }
    const seq = Date.now() * 1000 + (shareSeq++ % 1000);
    ownShares.add(seq);
    shared.value = { seq, name, document } satisfies SharedIds;
  });
}

export function IdsMount() {
  useEffect(followAuthoredIds, []);
  useEffect(shareLoadedIds, []);
  return (
    <IdsPanel
      store={idsStore()}
      modelCount={pageModels.value.length}
      editor={idsEditor()}
      download={(xml, name) => {
        saveBytes(new TextEncoder().encode(xml), name, 'application/xml').catch((err: unknown) =>
          console.warn('[ids] download failed', err),
        );
      }}
    />
  );
}
