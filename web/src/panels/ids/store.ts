// The IDS panel's state: the loaded document and its audit, the last report, the run in flight,
// the filter and colouring of the view, and the exports. Everything the page offers (models,
// hub keys, the saver) comes in through `IdsStoreDeps`, so the store runs the same in tests.

import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { auditIds, type AuditResult } from '../../data/ids/audit';
import { parseIds } from '../../data/ids/parse';
import {
  reportFileName,
  reportJson,
  verdictDocument,
  verdictOf,
  type IdsReport,
  type Verdict,
  type VerdictDocument,
} from '../../data/ids/report';
import { reportHtml } from '../../data/ids/report_html';
import { reportToBcf, type Box } from '../../data/ids/report_bcf';
import { IdsRunner, type SceneModel } from '../../data/ids/run';
import { IDSParseError, type IdsDocument } from '../../data/ids/types';
import { writeBcfArchive } from '../../data/bcf';
import type { ColorMap, Rgba } from '../../data/sync/colors';

export type ResultFilter = 'all' | 'passed' | 'failed';

export const PASS_COLOR: Rgba = [0.22, 0.78, 0.27, 1];
export const FAIL_COLOR: Rgba = [0.9, 0.22, 0.22, 1];

export interface IdsStoreDeps {
  models: () => readonly SceneModel[];
  /** Changes whenever the loaded models change. */
  sceneKey: () => string;
  /** Counts the edits of every model; a change after a run makes its report stale. */
  editVersion: ReadonlySignal<number>;
  writeEdited?: (model: SceneModel) => Promise<Uint8Array>;
  publishVerdicts: (doc: VerdictDocument | null) => void;
  publishColors: (colors: ColorMap) => void;
  /** The elements the view isolates (null shows everything). */
  publishIsolation: (ids: number[] | null) => void;
  save: (bytes: Uint8Array, fileName: string, mime: string) => Promise<string | null>;
  bounds?: (globalId: number) => Box | null;
  now?: () => Date;
}

export class IdsStore {
  readonly document = signal<IdsDocument | null>(null);
  readonly fileName = signal<string | null>(null);
  readonly audit = signal<AuditResult | null>(null);
  readonly loadError = signal<string | null>(null);
  readonly report = signal<IdsReport | null>(null);
  readonly running = signal(false);
  readonly progress = signal(0);
  readonly runError = signal<string | null>(null);
  readonly filter = signal<ResultFilter>('all');
  readonly colorize = signal(true);
  readonly showAll = signal(false);
  readonly withEdits = signal(false);
  readonly exportError = signal<string | null>(null);
  private readonly runEditVersion = signal<number | null>(null);
  private readonly runner = new IdsRunner();
  private documentVersion = 0;

  /** Errors in the audit block a run. */
  readonly auditBlocks = computed(
    () => this.audit.value?.issues.some((i) => i.severity === 'error') === true,
  );
  readonly reportStale = computed(
    () => this.report.value !== null && this.runEditVersion.value !== this.deps.editVersion.value,
  );

  constructor(private readonly deps: IdsStoreDeps) {}

  private now(): Date {
    return this.deps.now?.() ?? new Date();
  }

  /** Loads an IDS file; a file that does not parse leaves the previous document and report. */
  async loadFile(name: string, input: Uint8Array | string): Promise<boolean> {
    let doc: IdsDocument;
    let text: string;
    try {
      text = typeof input === 'string' ? input : new TextDecoder('utf-8').decode(input);
      doc = parseIds(text);
    } catch (err) {
      this.loadError.value =
        err instanceof IDSParseError
          ? err.message + (err.details ? `: ${err.details}` : '')
          : 'Failed to parse IDS file';
      return false;
    }
    const audit = await auditIds(text);
    this.runner.cancel();
    this.running.value = false;
    this.documentVersion++;
    this.document.value = doc;
    this.fileName.value = name;
    this.audit.value = audit;
    this.loadError.value = null;
    this.runError.value = null;
    return true;
  }

  clear(): void {
    this.runner.cancel();
    this.documentVersion++;
    this.document.value = null;
    this.fileName.value = null;
    this.audit.value = null;
    this.loadError.value = null;
    this.report.value = null;
    this.runError.value = null;
    this.running.value = false;
    this.publish();
  }

  async validate(): Promise<void> {
    if (this.auditBlocks.value) {
      this.runError.value = 'The IDS file has errors; fix them before validating';
      return;
    }
    const models = this.deps.models();
    const docVersion = this.documentVersion;
    const editVersion = this.deps.editVersion.value;
    this.runError.value = null;
    this.running.value = true;
    this.progress.value = 0;
    await this.runner.run(
      {
        doc: this.document.value,
        models,
        sceneKey: () => `${this.deps.sceneKey()}|${this.documentVersion === docVersion}`,
        ...(this.deps.writeEdited ? { writeEdited: this.deps.writeEdited } : {}),
        onProgress: (_m, p) => {
          this.progress.value = p.percent;
        },
      },
      (outcome) => {
        this.running.value = false;
        if (outcome.kind === 'failed') {
          this.runError.value = outcome.message || 'Validation failed';
          return;
        }
        this.report.value = outcome.report;
        this.withEdits.value = outcome.editedModels > 0;
        this.runEditVersion.value = editVersion;
        this.colorize.value = true;
        this.publish();
      },
    );
    if (!this.runner.running) this.running.value = false;
  }

  cancel(): void {
    this.runner.cancel();
    this.running.value = false;
  }

  setFilter(filter: ResultFilter): void {
    this.filter.value = filter;
    this.publish();
  }

  toggleColorize(): void {
    this.colorize.value = !this.colorize.value;
    this.publish();
  }

  toggleShowAll(): void {
    this.showAll.value = !this.showAll.value;
    this.publish();
  }

  verdict(globalId: number, specId?: string): Verdict {
    const report = this.report.value;
    return report ? verdictOf(verdictDocument(report), globalId, specId) : 'notChecked';
  }

  /** Verdicts, colours and isolation of the current report, filter and switches. */
  private publish(): void {
    const report = this.report.value;
    if (!report) {
      this.deps.publishVerdicts(null);
      this.deps.publishColors(new Map());
      this.deps.publishIsolation(null);
      return;
    }
    const verdicts = verdictDocument(report);
    this.deps.publishVerdicts(verdicts);
    const failed = new Set(verdicts.specs.flatMap((s) => s.failed));
    const passed = new Set(verdicts.specs.flatMap((s) => s.passed).filter((id) => !failed.has(id)));
    const filter = this.filter.value;
    const shown = [
      ...(filter !== 'failed' ? [...passed] : []),
      ...(filter !== 'passed' ? [...failed] : []),
    ];
    if (!this.colorize.value) {
      this.deps.publishColors(new Map());
      this.deps.publishIsolation(null);
      return;
    }
    const colors: ColorMap = new Map();
    for (const id of shown) colors.set(id, failed.has(id) ? FAIL_COLOR : PASS_COLOR);
    this.deps.publishColors(colors);
    this.deps.publishIsolation(this.showAll.value ? null : shown);
  }

  private context() {
    const doc = this.document.value;
    const document: { title: string; description?: string; author?: string; fileName?: string } = {
      title: doc?.info.title ?? 'Untitled IDS',
    };
    if (doc?.info.description) document.description = doc.info.description;
    if (doc?.info.author) document.author = doc.info.author;
    if (this.fileName.value) document.fileName = this.fileName.value;
    const modelNames: Record<string, string> = {};
    for (const m of this.deps.models()) modelNames[m.id] = m.name;
    return {
      document,
      generatedAt: this.now(),
      includesUnsavedEdits: this.withEdits.value,
      modelNames,
    };
  }

  private async exportWith(
    make: (report: IdsReport) => [Uint8Array, string, string],
  ): Promise<string | null> {
    const report = this.report.value;
    if (!report) return null;
    this.exportError.value = null;
    try {
      const [bytes, name, mime] = make(report);
      return await this.deps.save(bytes, name, mime);
    } catch (err) {
      this.exportError.value = err instanceof Error ? err.message : String(err);
      return null;
    }
  }

  exportJson(): Promise<string | null> {
    return this.exportWith((r) => [
      new TextEncoder().encode(reportJson(r, this.context())),
      reportFileName('json', this.now()),
      'application/json',
    ]);
  }

  exportHtml(): Promise<string | null> {
    return this.exportWith((r) => [
      new TextEncoder().encode(reportHtml(r, this.context())),
      reportFileName('html', this.now()),
      'text/html',
    ]);
  }

  exportBcf(): Promise<string | null> {
    return this.exportWith((r) => {
      const doc = this.document.value;
      const project = reportToBcf(r, {
        title: doc?.info.title ?? 'IDS report',
        author: doc?.info.author || 'quovix',
        ...(this.deps.bounds ? { bounds: this.deps.bounds } : {}),
        now: this.now(),
      });
      return [writeBcfArchive(project), reportFileName('bcfzip', this.now()), 'application/zip'];
    });
  }
}
