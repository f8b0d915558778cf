// create_ids and validate_ids as the desktop hosts run them: the authored document goes to the
// IDS panel's editor through hub key "ids.authored" (the panel may live in another view) and the
// IDS panel opens; validation runs on this page's own IDS service over the same models, on the
// document the panel holds (hub key "ids.loaded") when it has one, and the panel is asked to run
// it too so that its report shows the run.

import type { IdsDocument } from '../../data/ids/types';
import {
  LOADED_KEY,
  idsService,
  requestPanelRun,
  sharedByThisPage,
  type SharedIds,
} from '../../panels/ids/IdsMount';
import type { IdsService } from '../../panels/ids/service';
import { toIdsDocument } from '../../panels/assistant/ids_document';
import type { ToolResult, ToolServices } from '../../panels/assistant/executor';
import { hubValue } from '../../platform/hub_keys';
import { dockKey } from '../layout/panel_toggles';

export const AUTHORED_KEY = 'ids.authored';
export const NO_IDS =
  'No IDS is loaded. Import an .ids file in the IDS panel, or author one with create_ids first.';
export const IDS_SPEC_LIMIT = 40;

export interface AuthoredIds {
  seq: number;
  document: IdsDocument;
}

let seq = 0;

/** The reply of a validation run, or its refusal. */
export async function validateWith(
  service: IdsService,
  ran: (source: 'loaded' | 'authored') => void = () => {},
): Promise<ToolResult> {
  if (!service.document()) {
    // The editor always holds a starter document; it counts once someone is authoring in it.
    const authoring =
      service.editorMode() === 'edit' && service.editorDocument().specifications.length > 0;
    if (!authoring) return { error: NO_IDS };
    await service.validateEditorNow();
    ran('authored');
  } else {
    await service.runValidation();
    ran('loaded');
  }
  const error = service.error();
  if (error) return { error };
  const summary = service.summary();
  if (!summary) return { error: 'Validation produced no report.' };
  const results = service.specificationResults();
  const failing = results.filter((s) => s.failed > 0 || s.status === 'fail');
  return {
    ok: true,
    passRate: summary.passRate,
    totalSpecs: summary.totalSpecs,
    passedSpecs: summary.passedSpecs,
    totalEntities: summary.totalEntities,
    passedEntities: summary.passedEntities,
    failedEntities: summary.failedEntities,
    failingSpecs: failing.length,
    specs: (failing.length > 0 ? failing : results)
      .slice(0, IDS_SPEC_LIMIT)
      .map((s) => ({ name: s.name, passed: s.passed, failed: s.failed })),
    note: 'The IDS panel shows the full report; failed elements can be isolated there.',
  };
}

// The shared document each service last took, so a run takes a newly imported file once.
const taken = new WeakMap<IdsService, number>();

/**
 * Brings `service` up to the document the IDS panel holds when the panel lives in another view:
 * a file imported there is loaded here, one closed there is dropped here.
 */
export async function takeSharedIds(service: IdsService): Promise<void> {
  const shared = hubValue<unknown>(LOADED_KEY).signal.peek() as Partial<SharedIds> | null;
  if (!shared || typeof shared.seq !== 'number' || !shared.document) {
    if (shared === null && taken.has(service)) {
      taken.delete(service);
      service.clearDocument();
    }
    return;
  }
  if (sharedByThisPage(shared.seq) || taken.get(service) === shared.seq) return;
  const name = typeof shared.name === 'string' ? shared.name : 'loaded.ids';
  if (await service.loadDocument(name, shared.document)) taken.set(service, shared.seq);
}

/** The IDS services of a host over `service` (this page's own by default). */
export function idsServices(
  service: () => IdsService = idsService,
): Pick<ToolServices, 'loadIds' | 'validateIds'> {
  return {
    loadIds: (authored) => {
      const document = toIdsDocument(authored);
      service().setEditorDocument(document);
      service().setEditorMode('edit');
      const message: AuthoredIds = { seq: Date.now() * 1000 + (seq++ % 1000), document };
      hubValue<unknown>(AUTHORED_KEY).value = message;
      const right = dockKey('right');
      if (right.value !== 'ids') right.value = 'ids';
    },
    validateIds: async () => {
      await takeSharedIds(service());
      return validateWith(service(), requestPanelRun);
    },
  };
}
