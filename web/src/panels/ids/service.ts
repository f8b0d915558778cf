// What the automation tools use of the IDS feature: the editor's document and mode, "Validate
// now" on the editor's document, the loaded document, a run of it, the summary, the results per
// specification and the error. Everything goes through the panel's own store and editor, so a
// tool sees and changes exactly what the panel shows.

import type { ReportSummary } from '../../data/ids/report';
import type { SpecStatus } from '../../data/ids/validate';
import type { IdsDocument } from '../../data/ids/types';
import { writeIds } from '../../data/ids/write';
import type { IdsEditor, PanelMode } from './editor';
import type { IdsStore } from './store';

export interface SpecificationOutcome {
  id: string;
  name: string;
  status: SpecStatus;
  /** Applicable elements, and how many of them passed and failed. */
  applicable: number;
  passed: number;
  failed: number;
  cardinality: string;
}

export class IdsService {
  constructor(
    private readonly store: IdsStore,
    private readonly editor: IdsEditor,
    private readonly modelCount: () => number,
  ) {}

  editorDocument(): IdsDocument {
    return this.editor.doc.peek();
  }

  /** Replaces the editor's document (a copy, so the caller's object stays its own). */
  setEditorDocument(doc: IdsDocument): void {
    this.editor.doc.value = structuredClone(doc);
  }

  editorMode(): PanelMode {
    return this.editor.mode.peek();
  }

  setEditorMode(mode: PanelMode): void {
    this.editor.mode.value = mode;
  }

  /** Writes the editor's document, loads it, switches to validating and runs when models are loaded. */
  validateEditorNow(): Promise<void> {
    return this.editor.validateNow(this.store, this.modelCount());
  }

  /** The document a run checks against; null before one is loaded. */
  document(): IdsDocument | null {
    return this.store.document.peek();
  }

  /** Loads a document another view holds, as if its file were imported here. */
  loadDocument(name: string, doc: IdsDocument): Promise<boolean> {
    return this.store.loadFile(name, writeIds(doc));
  }

  /** Drops the loaded document and its report. */
  clearDocument(): void {
    this.store.clear();
  }

  runValidation(): Promise<void> {
    return this.store.validate();
  }

  /** The last report's summary; null without one. */
  summary(): ReportSummary | null {
    const report = this.store.report.peek();
    return report ? { ...report.summary } : null;
  }

  /** The last report's specifications in report order (by name); empty without one. */
  specificationResults(): SpecificationOutcome[] {
    return (this.store.report.peek()?.specs ?? []).map((s) => ({
      id: s.id,
      name: s.name,
      status: s.status,
      applicable: s.total,
      passed: s.passed,
      failed: s.failed,
      cardinality: s.cardinalityMessage,
    }));
  }

  /** Why the last load or run gave nothing: the run's error first, then the load's. */
  error(): string | null {
    return this.store.runError.peek() ?? this.store.loadError.peek();
  }
}
