// The application root: every way of opening a model becomes one load. It keeps the open models
// and their id ranges, drives the loader and the stall watchdog, stops a batch before memory runs
// out, and offers the native viewer when the web viewer cannot cope.

import { batch as together, computed, effect, signal } from '@preact/signals';
import { hiddenStore } from '../../data/stores/hidden';
import { selection, selectionStore } from '../../data/stores/selection';
import type { ModelData } from '../../data/sync/store';
import { errorText, hasBridge, invoke } from '../../platform/ipc';
import type { CoordinateInfo, Point3 } from '../../viewer/types';
import type { CanvasHost } from './canvas_host';
import { isFederationName } from './drop';
import { federationTranslations, frameOrigin } from './federation_placement';
import {
  matchGivenFiles,
  pairFoundMembers,
  readFoundSetup,
  readSetupText,
  restoreSummary,
  savedPagePlacement,
  type FoundMatch,
  type FoundMember,
  type RestoreSummary,
  type SetupRead,
} from './federation_restore';
import type {
  FederationSetup,
  SetupMatch,
  SetupModel,
  SuppliedFile,
} from '../../panels/federation/setup';
import { EntityListStore, modelStoreOf } from '../../data/sync/store';
import {
  LOAD_STOPPED,
  type GeometryLoadResult,
  type LoadFileOptions,
  type PrebuiltGeometry,
} from './geometry_load';
import { IfcxIdentity } from '../../viewer/ifcx/entities';
import { decodeIfcxPointClouds } from '../../viewer/ifcx/point_payloads';
import { areaWeightedNormals, mergeBakePieces, toModelPoints } from '../../data/edit/bake';
import { currentEditStore } from '../../data/edit/edit_store';
import { prepareIfcx } from '../../viewer/ifcx/load';
import {
  batchProgress,
  currentFileName,
  hideLoader,
  loaderSteps,
  progressSignature,
  setProgress,
  showLoader,
  triangleCount,
} from './loader_state';
import { browserMemoryCheck, desktopMemoryCheck, type MemoryVerdict } from './memory_check';
import {
  fileNameLabel,
  modelsRegistry,
  type IfcxLayerEntry,
  type ModelsRegistry,
  type OpenModel,
  type ReloadSource,
} from './models';
import {
  classifyLoadError,
  memoryLimitNotice,
  openError,
  type OpenErrorKind,
  type OpenErrorNotice,
} from './open_errors';
import { startStallWatchdog, type Watchdog } from './stall_watchdog';
import { STAGE_KEYS } from './stages';
import { looksCorrupt, nextCorruptList } from './corrupt_check';
import { endsAsStep } from '../../data/step_header';
import { openLayerStack } from './openers/ifcx';
import {
  NoticeError,
  StopError,
  fileSize,
  nameOf,
  type LoadOutcome,
  type OpenerContext,
  type Prepared,
} from './openers/opener';
import { OPENERS, openFormat } from './openers/table';
import { setModelFrame } from '../../panels/georef/page';
import type { ScanInput } from '../../data/pointclouds/choose_source';
import { desktopFileCommands, desktopScanCommands } from '../../data/pointclouds/desktop_commands';
import { openScan, type OpenedScan, type PointLayer } from '../../data/pointclouds/open_scan';
import { scanFormatOf } from './openers/scan';
import type { WorkerLike } from '../../data/pointclouds/worker_source';
import {
  deviationCentre,
  deviationHalfRange,
  pointClassMask,
  pointColourMode,
  pointEdl,
  pointFixedColour,
  pointRoundShape,
  pointSizeMode,
  pointSizePx,
  pointWorldRadius,
  setScanData,
} from '../../data/pointclouds/display';
import { PointCloudSpatialIndex } from '../../data/pointclouds/spatial_index';
import { scanSnapSets, translation } from '../../data/pointclouds/snap_sets';
import type { DetailLevel } from './parts';
import { t } from '../../translations';

export { DEFAULT_MODEL_NAME, NoticeError, type LoadOutcome, type Prepared } from './openers/opener';

export const MIB = 2 ** 20;
export const PARSE_END_PERCENT = 40;
export const REMOVE_PAUSE_MS = 50;
/** The loader's paint before a bake holds the page. */
export const BAKE_PAUSE_MS = 50;

/**
 * How the scene changed for what rests on its elements (measurements): replaced as a whole, or
 * one model's id range gone. Adding a model or drawing the geometry again is no such change.
 */
export type SceneChange =
  { kind: 'replaced' } | { kind: 'removed'; offset: number; lastId: number };

export interface StallPrompt {
  minutes: number;
}

/** A path or file the user asked for, before it is prepared. */
export type OpenItem = { kind: 'path'; path: string } | { kind: 'file'; file: File };

/** A layered IFCX model of a federation setup: its layer files, first layer first. */
interface LayeredItem {
  kind: 'layers';
  name: string;
  layers: { id: string; file: File; enabled: boolean }[];
}

/** A layered IFCX model of a setup the desktop read by path: its layer files, first layer first. */
interface LayeredPathItem {
  kind: 'path-layers';
  name: string;
  layers: FoundMember['layers'];
}

type BatchItem = OpenItem | LayeredItem | LayeredPathItem;

/** A setup given without all of its model files: it waits for the user to give the rest. */
export interface PendingSetup {
  /** The setup file's name. */
  fileName: string;
  setup: FederationSetup;
  /** The model files given so far. */
  files: readonly File[];
  /** Models and layers not among them, by name. */
  missing: readonly string[];
}

const NATIVE_OFFER_PATH = /(\.ifc|\.quovixfed\.json)$/i;
const SETUP_FILE_NAME = /\.json$/i;
const OFFER_KINDS: ReadonlySet<OpenErrorKind> = new Set([
  'memory-limit',
  'gpu-memory',
  'too-large',
]);
const OPENING_AND_SPACE = new Set(['IFCOPENINGELEMENT', 'IFCSPACE']);

/** The promise's value, or a stop as soon as the load is stopped, whichever comes first. */
function untilStopped<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(new StopError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = (): void => reject(new StopError());
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

function largestId(store: ModelData | null, hint: number | undefined): number {
  let max = 0;
  if (store) for (const id of store.ids()) if (id > max) max = id;
  return Math.max(max, hint ?? 0);
}

export class AppRoot {
  readonly stallPrompt = signal<StallPrompt | null>(null);
  /** Paths the native viewer would reopen; empty when it cannot reopen them all. */
  readonly offerPaths = signal<readonly string[]>([]);
  readonly offerBusy = signal(false);
  readonly offerError = signal<string | null>(null);
  readonly busy = signal(false);
  /** The models that opened with shapes but no element; the "looks corrupt" notice lists them. */
  readonly corruptModels = signal<readonly string[]>([]);
  /** Why files of the last open that refused any were not opened, one text each; shown until
   *  "Got it", whatever loads after them. */
  readonly refusedFiles = signal<readonly string[]>([]);
  /** A federation setup waiting for its model files (browser). */
  readonly pendingSetup = signal<PendingSetup | null>(null);
  /** What the last federation restore reopened. */
  readonly setupSummary = signal<RestoreSummary | null>(null);
  /** The geometry detail every load and reload uses. */
  readonly detail = signal<DetailLevel>('medium');
  readonly fileLabel = computed(() => fileNameLabel(this.registry.models.value));
  readonly offerShown = computed(() => {
    const notice = openError.value;
    return (
      this.desktop &&
      notice !== null &&
      OFFER_KINDS.has(notice.kind) &&
      this.offerPaths.value.length > 0
    );
  });

  private controller: AbortController | null = null;
  /** Per open IFCX model: the table that keeps its element ids across layer changes. */
  private readonly ifcxIdentities = new Map<string, IfcxIdentity>();
  // Frames reported before their model was registered (the overlapped geometry load).
  private readonly pendingFrames = new Map<
    number,
    { info: CoordinateInfo; result: GeometryLoadResult }
  >();
  private watchdog: Watchdog | null = null;
  private batchRunning = false;
  private readonly sceneListeners = new Set<(change: SceneChange) => void>();
  /** The root as the openers see it. */
  private readonly opening: OpenerContext = {
    loadModel: (prepare, source, name, add) => this.loadModel(prepare, source, name, add),
    notAvailable: (file) => this.notAvailable(file),
    refuse: (text) => this.refuse(text),
    openScan: (input, add) => this.openScanModel(input, add),
  };
  /** The point asset of each open scan, by model id. */
  /** Each open scan's asset and the renderer's point layer holding it. */
  private readonly scanHandles = new Map<string, { handle: number; layer: ScanLayer }>();
  /** The point clouds an opener decoded with a model (IFCX payloads), by model id. */
  private readonly prebuiltPoints = new Map<string, { handles: number[]; layer: ScanLayer }>();
  /** The names of the open models whose files were cut short (see isCutShort). */
  private readonly cutShort = new Set<string>();
  /** Counts the opens; the refusal list belongs to the one numbered `refusalsOf`. */
  private opens = 0;
  private refusalsOf = -1;

  constructor(
    readonly canvas: CanvasHost,
    readonly registry: ModelsRegistry = modelsRegistry,
    readonly desktop: boolean = hasBridge(),
  ) {}

  /** Follows the scene's replacements and model removals; returns the stop. */
  onSceneChange(listener: (change: SceneChange) => void): () => void {
    this.sceneListeners.add(listener);
    return () => this.sceneListeners.delete(listener);
  }

  private sceneChanged(change: SceneChange): void {
    for (const listener of [...this.sceneListeners]) listener(change);
  }

  /** Tells the listeners that the model's id range leaves the scene (before it is freed). */
  private rangeGone(model: OpenModel): void {
    const range = this.registry.ids.getRange(model.id);
    if (range) this.sceneChanged({ kind: 'removed', offset: range.offset, lastId: range.lastId });
  }

  /** True while a batch runs or the loader shows: a new open is refused. */
  isBusy(): boolean {
    return this.batchRunning || this.busy.peek();
  }

  showNotice(notice: OpenErrorNotice): void {
    openError.value = notice;
  }

  dismissNotice(): void {
    openError.value = null;
    this.offerError.value = null;
  }

  /** "Got it" on the "looks corrupt" notice. */
  dismissCorrupt(): void {
    this.corruptModels.value = [];
  }

  /** Whether the model of this name opened from a file that ends before its last line, so
   *  what is drawn of it is only what came before the cut. */
  isCutShort(name: string): boolean {
    return this.cutShort.has(name);
  }

  /** "Got it" on the refusal notice. */
  dismissRefused(): void {
    this.refusedFiles.value = [];
  }

  /** Adds a refusal to this open's list; the first refusal of an open replaces an older list. */
  private refuse(text: string): LoadOutcome {
    console.warn(`[load] not opened: ${text}`);
    const kept = this.refusalsOf === this.opens ? this.refusedFiles.peek() : [];
    this.refusalsOf = this.opens;
    this.refusedFiles.value = [...kept, text];
    return { kind: 'failed', error: text };
  }

  /** A new detail level: every open model's geometry is built again with it. */
  async setDetail(level: DetailLevel): Promise<void> {
    if (level === this.detail.peek() || this.isBusy()) return;
    this.detail.value = level;
    if (this.registry.models.peek().length > 0) await this.reloadGeometry();
  }

  // ---------------------------------------------------------------------------------------------
  // Opening

  /** Opens paths (desktop) or files; `add` keeps the open models. `refused` says why files the
   *  caller passed over were not opened (a drop of an unsupported kind): they head this open's
   *  refusals, so one notice names every file that did not open. */
  async open(
    items: readonly OpenItem[],
    add: boolean,
    refused: readonly string[] = [],
  ): Promise<void> {
    this.opens++;
    for (const text of refused) this.refuse(text);
    if (items.length === 0) return;
    // The summary is of the scene a restore opened, which this open changes.
    this.setupSummary.value = null;
    const paths = items.filter((i): i is { kind: 'path'; path: string } => i.kind === 'path');
    if (paths.length > 0)
      this.buildOffer(
        paths.map((p) => p.path),
        add,
      );
    const federation = items.find((i) =>
      isFederationName(i.kind === 'path' ? i.path : i.file.name),
    );
    // A page given files: any ".json" among them is taken for the setup they belong to.
    const setupFile = this.desktop
      ? undefined
      : items.find((i) => i.kind === 'file' && SETUP_FILE_NAME.test(i.file.name));
    if (setupFile?.kind === 'file') {
      const files = items.flatMap((i) => (i.kind === 'file' && i !== setupFile ? [i.file] : []));
      await this.openSetupFile(setupFile.file, files);
      return;
    }
    if (federation?.kind === 'path' && this.desktop) {
      await this.openSetupPath(federation.path);
      return;
    }
    if (federation) {
      this.notAvailable(
        federation.kind === 'path' ? nameOf(federation.path) : federation.file.name,
      );
      return;
    }
    // While a setup waits for its files, the files the user gives are for it.
    if (this.pendingSetup.peek() && items.every((i) => i.kind === 'file')) {
      await this.supplySetupFiles(items.map((i) => (i as { file: File }).file));
      return;
    }
    await this.runBatch(items, add);
  }

  // ---------------------------------------------------------------------------------------------
  // Federation setups in the browser

  /**
   * Reads a dropped or picked setup and reopens it from the files given with it. When some of
   * its models are not among them, the setup waits for the user to give them (or to go on
   * without them); nothing is read from anywhere else.
   */
  async openSetupFile(setupFile: File, files: readonly File[]): Promise<void> {
    if (this.isBusy()) {
      console.warn('[load] an open is refused while another load runs');
      return;
    }
    let text: string;
    try {
      text = await setupFile.text();
    } catch (err) {
      text = '';
      console.warn('[federation] setup unreadable:', errorText(err));
    }
    const read = readSetupText(text);
    if (!read.ok) {
      console.warn(`[federation] ${setupFile.name}: ${read.error}`);
      this.pendingSetup.value = null;
      this.showNotice({ kind: 'generic', message: `${setupFile.name}: ${read.error}` });
      return;
    }
    await this.settleSetup({ fileName: setupFile.name, setup: read.setup, files, missing: [] });
  }

  /** More model files for the waiting setup. */
  async supplySetupFiles(files: readonly File[]): Promise<void> {
    const pending = this.pendingSetup.peek();
    if (!pending || files.length === 0) return;
    await this.settleSetup({ ...pending, files: [...pending.files, ...files] });
  }

  /** Reopens the waiting setup with the files given so far; the others are listed as missing. */
  async restorePending(): Promise<void> {
    const pending = this.pendingSetup.peek();
    if (!pending) return;
    this.pendingSetup.value = null;
    await this.restoreSetup(pending.setup, pending.files);
  }

  cancelPendingSetup(): void {
    this.pendingSetup.value = null;
  }

  dismissSetupSummary(): void {
    this.setupSummary.value = null;
  }

  // Opens the setup when every model has its file, else lets it wait for the others.
  private async settleSetup(pending: PendingSetup): Promise<void> {
    const matching = matchGivenFiles(pending.setup, pending.files);
    const missing = [
      ...matching.missing.map((slot) => slot.name),
      ...matching.matched.flatMap((m) => m.missingLayers),
    ];
    if (missing.length > 0) {
      this.pendingSetup.value = { ...pending, missing };
      return;
    }
    this.pendingSetup.value = null;
    await this.restoreSetup(pending.setup, pending.files);
  }

  /** Opens the setup's models from the given files, one at a time, in place of the scene. */
  private async restoreSetup(setup: FederationSetup, files: readonly File[]): Promise<void> {
    const matching = matchGivenFiles(setup, files);
    const done = await this.openSetupModels(
      matching.matched.map((m) => m.slot),
      matching.matched.map((m) => setupItem(m)),
    );
    if (!done) return;
    const opened = done.map((d) => matching.matched[d.index]!);
    const openedModels = done.map((d) => d.model);
    const keys = new Map<string, string>();
    opened.forEach((match, i) => {
      const store = openedModels[i]?.store;
      const key = store ? modelStoreOf(store)?.source.contentKey : undefined;
      // Keys of another kind (a desktop's native key against bytes read here) say nothing.
      if (key && match.slot.contentKey && keyKind(key) === keyKind(match.slot.contentKey))
        keys.set(match.slot.name, key);
    });
    this.setupSummary.value = restoreSummary(matching, opened, keys);
  }

  /**
   * Opens a setup's models one at a time in place of the scene, each with its settings: the ones
   * opened, with their index among `slots`, or null when the batch stopped before its end.
   */
  private async openSetupModels(
    slots: readonly SetupModel[],
    items: readonly BatchItem[],
  ): Promise<{ index: number; model: OpenModel }[] | null> {
    const opened: { index: number; model: OpenModel }[] = [];
    if (items.length === 0) return opened;
    const finished = await this.runBatch(items, false, (index, model) => {
      opened.push({ index, model });
      this.applySlot(slots[index]!, model);
    });
    const notice = openError.peek()?.kind;
    if (!finished || notice === 'memory-limit' || notice === 'gpu-memory') return null;
    // A later model's load may have reset what an earlier one was given.
    const models = this.registry.models.peek();
    opened.forEach((o, i) => {
      const model = models[i];
      if (model) this.applySlot(slots[o.index]!, model);
    });
    this.canvas.fitCameraView();
    return opened;
  }

  // ---------------------------------------------------------------------------------------------
  // Federation setups the desktop names by path

  /**
   * Reopens a setup the desktop names by path (the page hook, a dropped path). Its text and its
   * members' bytes come through the desktop's reads. The desktop finds each member as a setup's
   * files are found (the saved relative path, the saved path, then the setup's folder) and lets
   * this page read the ones it found; the models it finds nowhere are listed as not given.
   */
  async openSetupPath(path: string): Promise<void> {
    if (this.isBusy()) {
      console.warn('[load] an open is refused while another load runs');
      return;
    }
    const name = nameOf(path);
    const refuse = (error: string): void => {
      console.warn(`[federation] ${name}: ${error}`);
      this.pendingSetup.value = null;
      this.showNotice({ kind: 'generic', message: `${name}: ${error}` });
    };
    let read: SetupRead;
    try {
      read = readSetupText(new TextDecoder().decode(await invoke('read_ifc_bytes', { path })));
    } catch (err) {
      refuse(errorText(err));
      return;
    }
    if (!read.ok) return refuse(read.error);
    let found: ReturnType<typeof readFoundSetup>;
    try {
      found = readFoundSetup(await invoke('federation_read', { path }));
    } catch (err) {
      refuse(errorText(err));
      return;
    }
    if (!found) return refuse('the desktop program sent no setup');
    this.pendingSetup.value = null;
    const pairing = pairFoundMembers(read.setup, found.models);
    const done = await this.openSetupModels(
      pairing.matched.map((m) => m.slot),
      pairing.matched.map((m) => memberItem(m.member)),
    );
    if (!done) return;
    const opened = await Promise.all(done.map((d) => sizedMatch(pairing.matched[d.index]!)));
    const listed = pairing.matched.map((m) => ({
      slot: m.slot,
      file: { name: m.member.name, size: 0 },
      sizeMismatch: false,
      layers: [],
      missingLayers: [],
    }));
    // Native content keys name the path, which a moved setup changes: sizes tell the change.
    this.setupSummary.value = restoreSummary(
      { matched: listed, missing: pairing.missing, extra: [] },
      opened,
      new Map(),
    );
  }

  /** A setup's settings for one of its models: tag, visibility and placement. */
  private applySlot(slot: SetupModel, model: OpenModel): void {
    const current = this.registry.get(model.id) ?? model;
    this.registry.update(model.id, {
      modelTag: slot.tag ?? '',
      ...(slot.transform ? { placement: slot.transform } : {}),
    });
    if (slot.hidden) hiddenStore.setModelHidden(current.meshIds, true);
    this.refreshModelPlacements();
  }

  /** The offer's list: the current models' paths plus the new ones, when all can be reopened. */
  private buildOffer(newPaths: readonly string[], add: boolean): void {
    const sources = add ? this.registry.sources.peek() : [];
    const paths: string[] = [];
    for (const s of sources) {
      if (s.kind !== 'path') {
        this.offerPaths.value = [];
        return;
      }
      paths.push(s.path);
    }
    paths.push(...newPaths);
    this.offerPaths.value = paths.every((p) => NATIVE_OFFER_PATH.test(p)) ? paths : [];
  }

  /** Opens the items one at a time; false when the batch stopped before its end. */
  private async runBatch(
    items: readonly BatchItem[],
    add: boolean,
    opened?: (index: number, model: OpenModel) => void,
  ): Promise<boolean> {
    if (this.isBusy()) {
      console.warn('[load] an open is refused while another load runs');
      return false;
    }
    this.batchRunning = true;
    const total = items.length;
    try {
      if (total > 1) batchProgress.value = { total, done: 0 };
      for (let i = 0; i < total; i++) {
        const item = items[i]!;
        const adding = add || i > 0;
        if (adding && this.registry.models.peek().length > 0) {
          const verdict = await this.memoryCheck(item);
          if (!verdict.ok) {
            console.warn(`[batch] stopped before model ${i + 1}/${total}: not enough memory`);
            this.showNotice(
              memoryLimitNotice({
                done: i,
                total,
                free: verdict.free,
                need: verdict.need,
                left: total - i,
              }),
            );
            return false;
          }
        }
        const outcome = await this.openOne(item, adding);
        if (total > 1) batchProgress.value = { total, done: i + 1 };
        if (outcome.kind === 'ok') opened?.(i, outcome.model);
        if (outcome.kind === 'failed' && outcome.error === LOAD_STOPPED) return false;
        if (openError.peek()?.kind === 'gpu-memory') {
          console.warn(`[batch] stopped after model ${i + 1}/${total}: GPU out of memory`);
          return false;
        }
      }
      return true;
    } finally {
      this.batchRunning = false;
      batchProgress.value = null;
    }
  }

  private async memoryCheck(item: BatchItem): Promise<MemoryVerdict> {
    if (item.kind === 'path-layers') {
      const sizes = await Promise.all(item.layers.map((l) => fileSize(l.path).catch(() => 0)));
      const size = sizes.reduce((n, s) => n + s, 0);
      return desktopMemoryCheck(size, this.canvas.sceneGpuBytes());
    }
    if (item.kind === 'layers')
      return browserMemoryCheck(item.layers.reduce((n, l) => n + l.file.size, 0));
    if (this.desktop) {
      const size = item.kind === 'path' ? await fileSize(item.path).catch(() => 0) : item.file.size;
      return desktopMemoryCheck(size, this.canvas.sceneGpuBytes());
    }
    return browserMemoryCheck(item.kind === 'file' ? item.file.size : 0);
  }

  /** The handles a load of prebuilt geometry gives (the list may still be filling), kept for the
   * model's removal. */
  private keepPrebuiltPoints(model: OpenModel, handles: number[]): void {
    const layer = pointLayerOf(this.canvas.current);
    if (layer) this.prebuiltPoints.set(model.id, { handles, layer });
    else this.prebuiltPoints.delete(model.id);
  }

  private dropPrebuiltPoints(model: OpenModel): void {
    const held = this.prebuiltPoints.get(model.id);
    if (held === undefined) return;
    this.prebuiltPoints.delete(model.id);
    if (held.layer === pointLayerOf(this.canvas.current))
      for (const h of held.handles) held.layer.removePointCloudAsset(h);
  }

  /** A scan's points leave the point layer with its model. */
  private dropScanPoints(model: OpenModel): void {
    this.dropPrebuiltPoints(model);
    const held = this.scanHandles.get(model.id);
    if (held === undefined) return;
    this.scanHandles.delete(model.id);
    // A layer of a renderer lost since has taken the points with it.
    if (held.layer === pointLayerOf(this.canvas.current))
      held.layer.removePointCloudAsset(held.handle);
    scanSnapSets.value = scanSnapSets.peek().filter((s) => s.modelIndex !== model.modelIndex);
    setScanData(model.modelIndex, null);
    this.canvas.invalidate();
  }

  /** One scan: its record first, then its points streamed into the renderer's point layer. A
   * failure takes the record away again and shows the reader's message; other models stay. */
  private async openScanModel(input: ScanInput, add: boolean): Promise<LoadOutcome> {
    const layer = pointLayerOf(this.canvas.current);
    if (!layer) {
      this.showNotice({ kind: 'scan-failed', message: SCAN_NEEDS_WEBGPU });
      return { kind: 'failed', error: SCAN_NEEDS_WEBGPU };
    }
    this.followPointDisplay(layer);
    this.controller?.abort();
    const controller = new AbortController();
    this.controller = controller;
    this.busy.value = true;
    this.dismissNotice();
    together(() => {
      loaderSteps.value = false;
      showLoader(input.label, 'loader.scanOpening');
    });
    let model: OpenModel | null = null;
    let failure: string | null = null;
    // A scan that replaces the scene takes the open models away only once it has opened: a
    // failing one leaves them as they were.
    const previous = add ? [] : [...this.registry.models.peek()];
    try {
      const size = input.file?.size ?? 0;
      const opened = await openScan(input, {
        layer,
        addRecord: (name) => {
          const store = new EntityListStore('IFC4', [
            { expressId: 1, type: 'IfcGeographicElement', name, globalId: '', hasGeometry: true },
          ]);
          model = this.registry.add({
            name,
            store,
            maxExpressId: 1,
            fileSizeMb: size / MIB,
            format: 'scan',
            sourcePath: input.path ?? null,
          });
          this.registry.sources.value = [
            ...this.registry.sources.peek(),
            input.path !== undefined
              ? { kind: 'path', path: input.path, name }
              : { kind: 'file', file: input.file as File },
          ];
          return { modelIndex: model.modelIndex, expressId: model.offset + 1 };
        },
        removeRecord: () => {
          if (model) this.dropModel(model);
          model = null;
        },
        setStatistics: (_index, stats) => {
          if (model)
            this.registry.update(model.id, {
              geometryComplete: true,
              scanStats: {
                pointCount: stats.pointCount,
                declaredCount: stats.declaredCount,
                stride: stats.stride,
              },
            });
        },
        progress: (stage, percent) => setProgress(percent, stage),
        notice: (_kind, message) => {
          failure = message;
        },
        ...this.scanSources(),
        signal: controller.signal,
      });
      if (!opened || !model) {
        const message = failure ?? 'scan: open failed';
        this.showNotice({ kind: 'scan-failed', message });
        return { kind: 'failed', error: message };
      }
      const done: OpenModel = model;
      if (previous.length > 0) {
        const source = this.registry.sources.peek().at(-1)!;
        for (const m of previous) this.dropModel(m);
        this.registry.sources.value = [source];
      }
      this.placeScan(done, opened, layer);
      currentFileName.value = this.fileLabel.peek();
      this.canvas.fitCameraView();
      return { kind: 'ok', model: this.registry.get(done.id) ?? done };
    } catch (err) {
      const message = errorText(err);
      if (model) this.dropModel(model);
      this.showNotice({ kind: 'scan-failed', message });
      return { kind: 'failed', error: message };
    } finally {
      if (this.controller === controller) this.controller = null;
      hideLoader();
      this.busy.value = false;
    }
  }

  /** Where the scans' points come from: the desktop's sessions and files, the decode worker. */
  private scanSources() {
    return {
      log: (line: string) => console.info(line),
      warn: (line: string) => console.warn(line),
      inDesktop: this.desktop,
      commands: desktopScanCommands,
      files: desktopFileCommands,
      makeWorker: () =>
        new Worker(new URL('../../workers/scan_decode_worker.ts', import.meta.url), {
          type: 'module',
        }) as unknown as WorkerLike,
      makeIndex: () => new PointCloudSpatialIndex(),
    };
  }

  /** A streamed scan in its place: its asset held, its origin set, its snap index searchable. */
  private placeScan(model: OpenModel, opened: OpenedScan<number>, layer: ScanLayer): void {
    this.scanHandles.set(model.id, { handle: opened.handle, layer });
    // Chunks are relative to the scan's origin, turned Y-up like its points.
    const o = opened.result.originOffset;
    const origin: [number, number, number] = [o[0], o[2], -o[1]];
    layer.setPointCloudOrigin(opened.handle, origin);
    const others = scanSnapSets.peek().filter((s) => s.modelIndex !== opened.modelIndex);
    scanSnapSets.value = opened.index
      ? [
          ...others,
          {
            expressId: opened.expressId,
            modelIndex: opened.modelIndex,
            index: opened.index,
            model: translation(origin),
          },
        ]
      : others;
  }

  /** A scan whose points a lost renderer took with it, streamed again from its source into the
   * new renderer's layer; a scan still in the current layer (a detail change) stays as it is. */
  private async restreamScan(model: OpenModel, source: ReloadSource | undefined): Promise<void> {
    const layer = pointLayerOf(this.canvas.current);
    if (!layer || this.scanHandles.get(model.id)?.layer === layer) return;
    const format = scanFormatOf(model.name);
    const from =
      source?.kind === 'path'
        ? { path: source.path }
        : source?.kind === 'file'
          ? { file: source.file }
          : null;
    if (!format || !from) {
      console.warn(`[load] scan reload of ${model.name} failed: its source is gone`);
      return;
    }
    this.followPointDisplay(layer);
    let failure = '';
    const opened = await openScan(
      { format, label: model.name, ...from },
      {
        layer,
        record: { modelIndex: model.modelIndex, expressId: model.offset + 1 },
        addRecord: () => ({ modelIndex: model.modelIndex, expressId: model.offset + 1 }),
        removeRecord: () => {},
        setStatistics: () => {},
        progress: () => {},
        notice: (_kind, message) => {
          failure = message;
        },
        ...this.scanSources(),
      },
    );
    if (!opened) {
      console.warn(`[load] scan reload of ${model.name} failed: ${failure}`);
      return;
    }
    // The model may have been closed while its points streamed.
    if (!this.registry.get(model.id)) {
      layer.removePointCloudAsset(opened.handle);
      return;
    }
    this.placeScan(model, opened, layer);
  }

  /** The point display settings, followed by the renderer that draws the scans. */
  private pointDisplay: { layer: ScanLayer; stop: () => void } | null = null;
  private followPointDisplay(layer: ScanLayer): void {
    if (this.pointDisplay?.layer === layer) return;
    this.pointDisplay?.stop();
    const stop = effect(() => {
      const hex = pointFixedColour.value;
      const rgb = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255) as [
        number,
        number,
        number,
      ];
      layer.setPointCloudOptions?.({
        colourMode: pointColourMode.value,
        fixedColour: rgb,
        sizeMode: pointSizeMode.value,
        pointSizePx: pointSizePx.value,
        worldRadius: pointWorldRadius.value,
        round: pointRoundShape.value,
        classMask: pointClassMask.value,
        deviationHalfRange: deviationHalfRange.value,
        deviationCentre: deviationCentre.value,
      });
      layer.setEdlOptions?.({ enabled: pointEdl.value.enabled, strength: pointEdl.value.strength });
    });
    this.pointDisplay = { layer, stop };
  }

  private notAvailable(file: string): LoadOutcome {
    this.showNotice({ kind: 'not-available', values: { file } });
    return { kind: 'failed', error: 'not available' };
  }

  /** Prepares and loads one item, through the opener of its format. */
  private async openOne(item: BatchItem, add: boolean): Promise<LoadOutcome> {
    if (item.kind === 'path-layers') {
      const layers = item.layers;
      return openLayerStack(
        this.opening,
        item.name,
        layers.map((l) => ({ ...l, read: () => invoke('read_ifc_bytes', { path: l.path }) })),
        { kind: 'path', path: layers[0]!.path, name: item.name },
        add,
      );
    }
    if (item.kind === 'layers') {
      const layers = item.layers;
      return openLayerStack(
        this.opening,
        item.name,
        layers.map((l) => ({ ...l, name: l.file.name, read: () => l.file.arrayBuffer() })),
        { kind: 'file', file: layers[0]!.file },
        add,
      );
    }
    if (item.kind === 'path') {
      const path = item.path;
      return OPENERS[openFormat(path)].openPath(this.opening, path, nameOf(path), add);
    }
    const file = item.file;
    return OPENERS[openFormat(file.name)].openFile(this.opening, file, add);
  }

  /**
   * Switches, reorders or replaces the layers of an open IFCX model: the stack is composed again
   * under the model's id table, so every element keeps its id, and its meshes are drawn anew.
   */
  async setIfcxLayers(
    id: string,
    layers: IfcxLayerEntry[],
  ): Promise<{ ok: true } | { ok: false; error: string }> {
    const model = this.registry.get(id);
    const identity = this.ifcxIdentities.get(id);
    if (!model || model.format !== 'ifcx' || !identity)
      return { ok: false, error: 'Layers require an IFCX model' };
    const prepared = prepareIfcx(layers, { identity });
    if (!prepared.ok)
      return {
        ok: false,
        error: prepared.overlayOnly
          ? 'IFCX contains no supported visible geometry. Compose property-only overlays with a base file.'
          : prepared.error,
      };
    const { data, meshes, pointNodes, coordinateInfo, maxExpressId } = prepared.value;
    let pointClouds;
    try {
      pointClouds = await decodeIfcxPointClouds(pointNodes);
    } catch (err) {
      return { ok: false, error: errorText(err) };
    }
    const prebuilt: PrebuiltGeometry = {
      meshes,
      coordinateInfo,
      ...(pointClouds.length > 0 ? { pointClouds } : {}),
    };
    const meshIds = new Set<number>();
    const pointHandles: number[] = [];
    this.deselect(model);
    this.canvas.removeEntities(model.meshIds);
    this.dropPrebuiltPoints(model);
    model.store?.close?.();
    this.keepPrebuiltPoints(model, pointHandles);
    await this.canvas.loadFile(null, 0, {
      clear: false,
      offset: model.offset,
      modelIndex: model.modelIndex,
      meshIds,
      pointHandles,
      prebuilt: freshPrebuilt(prebuilt),
      name: model.name,
    });
    this.registry.update(id, {
      store: data,
      ifcxLayers: layers,
      prebuiltGeometry: prebuilt,
      meshIds,
      maxExpressId: Math.max(model.maxExpressId, maxExpressId),
    });
    return { ok: true };
  }

  // ---------------------------------------------------------------------------------------------
  // The load of one model

  async loadModel(
    prepare: (signal: AbortSignal) => Promise<Prepared>,
    source: ReloadSource,
    name: string,
    add: boolean,
  ): Promise<LoadOutcome> {
    this.controller?.abort();
    const controller = new AbortController();
    this.controller = controller;
    const signal = controller.signal;
    const started = performance.now();
    this.busy.value = true;
    this.dismissNotice();
    together(() => {
      loaderSteps.value = true;
      showLoader(name, STAGE_KEYS[0]);
    });
    let model: OpenModel | null = null;
    let overlap = false;
    let sizeMib = 0;
    this.startWatchdog(() => sizeMib, controller);
    const checkStop = (): void => {
      if (signal.aborted) throw new StopError();
    };
    try {
      const prepared = await untilStopped(prepare(signal), signal);
      checkStop();
      // Read now: the geometry load may hand the bytes over to a worker.
      const cutShort =
        prepared.bytes !== null &&
        (prepared.format ?? 'step') === 'step' &&
        !endsAsStep(new Uint8Array(prepared.bytes));
      sizeMib = prepared.sizeBytes / MIB;
      this.restartWatchdog(sizeMib, controller);
      if (!add) this.clearAll();

      // Meshes the page built itself (glTF, IFCX) never stream, whatever their path.
      overlap = prepared.sourcePath !== null && !prepared.prebuilt && !add && this.desktop;
      let geometry: Promise<GeometryLoadResult | null> | null = null;
      const meshIds = new Set<number>();
      if (overlap) {
        geometry = this.canvas.loadFile(prepared.bytes, PARSE_END_PERCENT, {
          clear: true,
          offset: 0,
          modelIndex: 0,
          meshIds,
          sourcePath: prepared.sourcePath!,
          name: prepared.name,
          checkProgress: checkStop,
          signal,
        });
        // Failures are taken where the load is awaited; this keeps an early one from being
        // reported as unhandled while parsing still runs.
        geometry.catch(() => undefined);
      }

      const store = await untilStopped(
        prepared.parse((f) => setProgress(f * PARSE_END_PERCENT)),
        signal,
      );
      checkStop();
      setProgress(Math.max(PARSE_END_PERCENT, 0));
      model = this.registry.add({
        name: prepared.name,
        store,
        maxExpressId: largestId(store, prepared.maxIdHint),
        fileSizeMb: sizeMib,
        sourcePath: prepared.sourcePath,
        nativeStorePath: prepared.nativeStorePath,
        ...(prepared.format ? { format: prepared.format } : {}),
        ...(prepared.prebuilt ? { prebuiltGeometry: prepared.prebuilt } : {}),
        ...(prepared.ifcx ? { ifcxLayers: prepared.ifcx.layers } : {}),
      });
      if (prepared.ifcx) this.ifcxIdentities.set(model.id, prepared.ifcx.identity);
      model.meshIds = meshIds;
      const early = this.pendingFrames.get(model.modelIndex);
      this.pendingFrames.delete(model.modelIndex);
      if (early) this.geometryComplete(model.modelIndex, early.info, early.result);
      this.registry.sources.value = [...(add ? this.registry.sources.peek() : []), source];
      this.hideDefaults(model);

      if (geometry) {
        await untilStopped(geometry, signal);
      } else {
        // Kept before the load fills it, so a stopped load's removal finds its points too.
        const pointHandles: number[] = [];
        this.keepPrebuiltPoints(model, pointHandles);
        await untilStopped(
          this.canvas.loadFile(prepared.bytes, PARSE_END_PERCENT, {
            clear: this.registry.models.peek().length === 1,
            offset: model.offset,
            modelIndex: model.modelIndex,
            meshIds,
            pointHandles,
            ...(prepared.sourcePath ? { sourcePath: prepared.sourcePath } : {}),
            ...(prepared.prebuilt ? { prebuilt: freshPrebuilt(prepared.prebuilt) } : {}),
            ...this.sharedRtc(model),
            name: prepared.name,
            checkProgress: checkStop,
            signal,
          }),
          signal,
        );
      }
      checkStop();
      this.registry.update(model.id, { geometryComplete: true, meshIds });
      console.info(
        `[load] total ${Math.round(performance.now() - started)}ms (overlap=${overlap})`,
      );
      currentFileName.value = this.fileLabel.peek();
      const done = this.registry.get(model.id) ?? model;
      if (cutShort) this.cutShort.add(done.name);
      else this.cutShort.delete(done.name);
      const corrupt = cutShort || (done.format === 'step' && (await looksCorrupt(done.store)));
      this.corruptModels.value = nextCorruptList(
        this.corruptModels.peek(),
        done.name,
        corrupt,
        add,
      );
      return { kind: 'ok', model: done };
    } catch (err) {
      const stopped = err instanceof StopError || signal.aborted;
      if (stopped) {
        if (model) this.dropModel(model);
        // The overlapped geometry of a replacing open belongs to no model yet.
        else if (overlap) this.canvas.clearScene();
        if (openError.peek()?.kind !== 'load-stalled') this.dismissNotice();
        return { kind: 'failed', error: LOAD_STOPPED };
      }
      if (model) this.dropModel(model);
      if (err instanceof NoticeError) {
        this.showNotice(err.notice);
      } else {
        console.error('Open IFC failed:', err instanceof Error ? (err.stack ?? err.message) : err);
        const kind = classifyLoadError(err);
        this.showNotice(kind === 'generic' ? { kind, message: errorText(err) } : { kind });
      }
      return { kind: 'failed', error: errorText(err) };
    } finally {
      this.stopWatchdog();
      if (this.controller === controller) this.controller = null;
      hideLoader();
      this.busy.value = false;
    }
  }

  /** The first model's relative-to-centre offset, for a model added to it. */
  private sharedRtc(model: OpenModel): Pick<LoadFileOptions, 'sharedRtcOffset'> {
    const first = this.registry.models.peek()[0];
    const rtc: Point3 | undefined =
      first && first.id !== model.id ? first.coordinateInfo?.rtcOffset : undefined;
    return rtc ? { sharedRtcOffset: rtc } : {};
  }

  private hideDefaults(model: OpenModel): void {
    if (!model.store) return;
    try {
      const ids = model.store.idsOfTypes(OPENING_AND_SPACE).map((id) => id + model.offset);
      if (ids.length > 0) hiddenStore.hideDefault(ids);
    } catch (err) {
      console.warn('[load] default hiding failed:', errorText(err));
    }
  }

  /** Stops the running load (the stall prompt's "Stop", the loader's cancel). */
  stopLoad(): void {
    this.controller?.abort();
  }

  private startWatchdog(_size: () => number, controller: AbortController): void {
    this.restartWatchdog(0, controller);
  }

  private restartWatchdog(sizeMib: number, controller: AbortController): void {
    this.watchdog?.stop();
    this.watchdog = startStallWatchdog({
      sizeMib,
      signature: progressSignature,
      onStall: (minutes) => {
        if (controller.signal.aborted) return;
        this.stallPrompt.value = { minutes };
      },
      onResume: () => {
        this.stallPrompt.value = null;
      },
    });
  }

  private stopWatchdog(): void {
    this.watchdog?.stop();
    this.watchdog = null;
    this.stallPrompt.value = null;
  }

  /** "Stop" on the stall prompt: the load ends and the notice names the file. */
  stallStop(): void {
    const file = currentFileName.peek();
    this.stallPrompt.value = null;
    this.showNotice({ kind: 'load-stalled', values: { file } });
    this.stopLoad();
  }

  /** "Wait" on the stall prompt: the quiet time starts again. */
  stallWait(): void {
    this.stallPrompt.value = null;
    this.watchdog?.wait();
  }

  // ---------------------------------------------------------------------------------------------
  // Models

  /** Records the frame of a model's finished geometry and places every model again. */
  geometryComplete(modelIndex: number, info: CoordinateInfo, result: GeometryLoadResult): void {
    const model = this.registry.byIndex(modelIndex);
    if (!model) this.pendingFrames.set(modelIndex, { info, result });
    if (model) {
      this.registry.update(model.id, { coordinateInfo: info });
      setModelFrame(model.id, info);
      this.registry.loadRecords.set(model.id, {
        path: result.path,
        detail: this.detail.peek(),
        skipSmallCuts: this.detail.peek() !== 'high' && this.detail.peek() !== 'highest',
        meshes: result.meshes,
        triangles: result.triangles,
        geometryMs: result.geometryMs,
        ...(result.diagnostics !== undefined ? { diagnostics: result.diagnostics } : {}),
        ...(result.skippedHung !== undefined ? { skippedHung: result.skippedHung } : {}),
        loadedAt: Date.now(),
      });
    }
    triangleCount.value = result.triangles;
    this.refreshModelPlacements();
  }

  /** Translates every model into the reference model's frame. */
  refreshModelPlacements(): void {
    const renderer = this.canvas.current;
    if (!renderer) return;
    const models = this.registry.models.peek().map((m) => ({
      modelIndex: m.modelIndex,
      info: m.coordinateInfo,
      complete: m.geometryComplete,
    }));
    const translations = federationTranslations(models);
    // A setup's placement turns the world about its own origin, so it needs the model's frame.
    for (const m of this.registry.models.peek()) {
      const t = translations.get(m.modelIndex);
      // A placement taken away leaves no turn behind.
      if (!m.placement) renderer.setModelRotation(m.modelIndex, null);
      if (!m.placement || !m.coordinateInfo || !t) continue;
      const placed = savedPagePlacement(m.placement, frameOrigin(m.coordinateInfo));
      renderer.setModelRotation(m.modelIndex, placed.rotation);
      translations.set(m.modelIndex, [
        t[0] + placed.translation[0],
        t[1] + placed.translation[1],
        t[2] + placed.translation[2],
      ]);
    }
    for (const [index, t] of translations) renderer.setModelTranslation(index, t);
    this.canvas.invalidate();
  }

  /** Clears the selection when it points into the model's id range. */
  private deselect(model: OpenModel): void {
    const id = selection.peek().selectedId;
    const range = this.registry.ids.getRange(model.id);
    if (id !== null && range && id >= range.offset && id <= range.lastId)
      selectionStore.select(null);
  }

  private dropModel(model: OpenModel): void {
    this.dropScanPoints(model);
    this.deselect(model);
    this.rangeGone(model);
    this.canvas.removeEntities(model.meshIds);
    model.store?.close?.();
    this.registry.remove(model.id);
    this.ifcxIdentities.delete(model.id);
    this.registry.sources.value = this.registry.sources
      .peek()
      .filter((_, i) => i < this.registry.models.peek().length);
  }

  private clearAll(): void {
    this.pendingFrames.clear();
    if (this.registry.models.peek().length > 0 && selection.peek().selectedId !== null)
      selectionStore.select(null);
    for (const m of this.registry.models.peek()) m.store?.close?.();
    this.corruptModels.value = [];
    this.cutShort.clear();
    // Global ids start again at 0: what was hidden would hide the next scene's elements.
    if (this.registry.models.peek().length > 0) hiddenStore.reset();
    for (const m of this.registry.models.peek()) this.dropScanPoints(m);
    this.registry.clear();
    this.ifcxIdentities.clear();
    this.registry.sources.value = [];
    this.canvas.clearScene();
    this.sceneChanged({ kind: 'replaced' });
  }

  /**
   * Bakes an assembly into one element (its parts' triangles as its own body, the parts gone);
   * the scene changes in place. False when refused: no renderer, no model element, no parts,
   * nothing to merge, or the edit failed.
   */
  async bakeAssembly(id: number, targetClass = 'IfcColumn'): Promise<boolean> {
    const renderer = this.canvas.current;
    const model = this.registry.models.peek().find((m) => {
      const range = this.registry.ids.getRange(m.id);
      return range !== undefined && range !== null && id >= range.offset && id <= range.lastId;
    });
    if (!renderer?.isReady() || !renderer.entityTriangles || !model || this.isBusy()) return false;
    const edits = currentEditStore();
    const parts = new Set(edits.assemblyParts(id));
    if (parts.size === 0) return false;
    this.busy.value = true;
    together(() => {
      loaderSteps.value = false;
      showLoader(t('loader.bakingTitle'), 'loader.baking');
      setProgress(40);
    });
    try {
      // The loader paints before the work holds the page.
      await new Promise((r) => setTimeout(r, BAKE_PAUSE_MS));
      const soup = renderer.entityTriangles(parts);
      const merged = mergeBakePieces(
        [
          {
            positions: soup.corners,
            indices: Uint32Array.from({ length: 3 * soup.count }, (_, i) => i),
          },
        ],
        new Set(),
      );
      const info = model.coordinateInfo;
      if (!merged || !info) return false;
      const rtc = info.rtcOffset ?? { x: 0, y: 0, z: 0 };
      const points = toModelPoints(merged.positions, {
        originShift: [info.originShift.x, info.originShift.y, info.originShift.z],
        rtcOffset: [rtc.x, rtc.y, rtc.z],
        unitScale: info.lengthUnitScale ?? 1,
      });
      const color = soup.color ?? merged.color;
      if (!edits.bakeAssembly(id, targetClass, points, merged.indices)) return false;
      // The scene takes the merged mesh under the element; the parts leave it.
      this.canvas.removeEntities([...parts, id]);
      const origin: [number, number, number] = [
        merged.positions[0]!,
        merged.positions[1]!,
        merged.positions[2]!,
      ];
      const positions = Float32Array.from(merged.positions, (v, i) => v - origin[i % 3]!);
      renderer.addMeshes(
        [
          {
            expressId: id,
            modelIndex: model.modelIndex,
            positions,
            normals: areaWeightedNormals(positions, merged.indices),
            indices: merged.indices,
            color,
            origin,
          },
        ],
        false,
      );
      const meshIds = new Set(model.meshIds);
      for (const p of parts) meshIds.delete(p);
      meshIds.add(id);
      this.registry.update(model.id, { meshIds });
      hiddenStore.showMany(parts);
      selectionStore.select(id);
      this.canvas.invalidate();
      return true;
    } finally {
      this.busy.value = false;
      hideLoader();
    }
  }

  /** Removes one model: its geometry, range and data. */
  async removeModel(id: string): Promise<void> {
    const model = this.registry.get(id);
    if (!model || this.isBusy()) return;
    this.busy.value = true;
    together(() => {
      loaderSteps.value = false;
      showLoader(model.name, 'loader.removing');
      setProgress(PARSE_END_PERCENT);
    });
    try {
      await new Promise((r) => setTimeout(r, REMOVE_PAUSE_MS));
      const index = this.registry.models.peek().indexOf(model);
      this.deselect(model);
      this.rangeGone(model);
      this.dropScanPoints(model);
      this.canvas.removeEntities(model.meshIds);
      model.store?.close?.();
      this.registry.remove(id);
      this.ifcxIdentities.delete(id);
      this.registry.sources.value = this.registry.sources.peek().filter((_, i) => i !== index);
      currentFileName.value = this.fileLabel.peek();
      this.refreshModelPlacements();
    } finally {
      hideLoader();
      this.busy.value = false;
    }
  }

  /** Reloads every model's geometry in order (a detail change or a rebuilt renderer). */
  async reloadGeometry(): Promise<void> {
    const models = this.registry.models.peek();
    if (models.some((m) => m.format === 'ifcx')) {
      console.warn('[load] geometry reprocess skipped: scene contains an IFC5 (.ifcx) model');
      return;
    }
    const sources = this.registry.sources.peek();
    const wasBusy = this.busy.peek();
    this.busy.value = true;
    try {
      await this.reloadEach(models, sources);
    } finally {
      this.busy.value = wasBusy;
    }
  }

  private async reloadEach(
    models: readonly OpenModel[],
    sources: readonly ReloadSource[],
  ): Promise<void> {
    // The scene's meshes are cleared with the first mesh model; the points stay in their layer.
    const firstMeshes = models.findIndex((m) => m.format !== 'scan');
    for (let i = 0; i < models.length; i++) {
      const model = models[i]!;
      const source = sources[i];
      if (model.format === 'scan') {
        await this.restreamScan(model, source);
        continue;
      }
      const meshIds = new Set<number>();
      let bytes: ArrayBuffer | null = null;
      const prebuilt = model.prebuiltGeometry;
      if (source?.kind === 'file' && !prebuilt) bytes = await source.file.arrayBuffer();
      // The lost renderer took the points with it; the new layer gets them again.
      const pointHandles: number[] = [];
      this.keepPrebuiltPoints(model, pointHandles);
      try {
        await this.canvas.loadFile(bytes, 0, {
          clear: i === firstMeshes,
          offset: model.offset,
          modelIndex: model.modelIndex,
          meshIds,
          pointHandles,
          ...(model.sourcePath ? { sourcePath: model.sourcePath } : {}),
          // Imported meshes are kept: a reload draws them again whatever the detail level.
          ...(prebuilt ? { prebuilt: freshPrebuilt(prebuilt) } : {}),
          name: model.name,
        });
        this.registry.update(model.id, { meshIds });
      } catch (err) {
        console.warn(`[load] geometry reload of ${model.name} failed:`, errorText(err));
      }
    }
  }

  // ---------------------------------------------------------------------------------------------
  // The native-renderer offer

  async switchToNative(): Promise<void> {
    if (this.offerBusy.peek()) return;
    this.offerBusy.value = true;
    this.offerError.value = null;
    try {
      await invoke('renderer_switch_to_native', { paths: [...this.offerPaths.peek()] });
    } catch (err) {
      this.offerError.value = errorText(err);
    } finally {
      this.offerBusy.value = false;
    }
  }
}

/** How one matched model of a setup opens: a stack of several layers as one IFCX model. */
function setupItem(match: SetupMatch<File>): BatchItem {
  const stack = match.slot.layers ?? [];
  if (stack.length < 2) return { kind: 'file', file: match.file };
  const layers: LayeredItem['layers'] = [];
  const pool = [...match.layers];
  stack.forEach((layer, i) => {
    const at = pool.findIndex((f) => f.name === layer.name);
    if (at < 0) return;
    const [file] = pool.splice(at, 1);
    layers.push({ id: layer.id ?? `saved-${i}`, file: file!, enabled: layer.enabled });
  });
  return { kind: 'layers', name: match.slot.name, layers };
}

function keyKind(key: string): string {
  return key.slice(0, key.indexOf(':') + 1);
}

/** Shallow copies of the meshes: the canvas moves each mesh's id into the model's range. */
function freshPrebuilt(prebuilt: PrebuiltGeometry): PrebuiltGeometry {
  return {
    meshes: prebuilt.meshes.map((m) => ({ ...m })),
    coordinateInfo: prebuilt.coordinateInfo,
    // The clouds' ids are moved when they are added, never in place.
    ...(prebuilt.pointClouds ? { pointClouds: prebuilt.pointClouds } : {}),
  };
}

/** How a member the desktop found opens: by its path, or a stack of layers as one IFCX model. */
function memberItem(member: FoundMember): BatchItem {
  if (member.layers.length < 2) return { kind: 'path', path: member.path };
  return { kind: 'path-layers', name: member.name, layers: member.layers };
}

/** A found member with its files' sizes now, against the sizes the setup recorded. */
async function sizedMatch(match: FoundMatch): Promise<SetupMatch<SuppliedFile>> {
  // A size that cannot be read says nothing of a change.
  const sizeOf = (path: string, recorded: number) => fileSize(path).catch(() => recorded);
  const { slot, member } = match;
  const stack = member.layers.length < 2 ? [] : member.layers;
  const size = await sizeOf(member.path, slot.sizeBytes);
  const layers = await Promise.all(
    stack.map(async (l) => ({
      name: l.name,
      size: await sizeOf(l.path, slot.layers?.find((s) => s.name === l.name)?.sizeBytes ?? 0),
    })),
  );
  return {
    slot,
    file: { name: member.name, size },
    sizeMismatch: slot.sizeBytes > 0 && size !== slot.sizeBytes,
    layers,
    missingLayers: [],
  };
}

/** A scan opened where the viewer draws without WebGPU. */
export const SCAN_NEEDS_WEBGPU = 'scan: this view has no WebGPU renderer to draw point clouds';

/** The renderer's point layer, when it has one (the WebGPU renderer does). */
type ScanLayer = PointLayer<number> & {
  setPointCloudOrigin(handle: number, origin: [number, number, number]): void;
  setPointCloudOptions?(o: Record<string, unknown>): unknown;
  setEdlOptions?(o: { enabled: boolean; strength: number }): unknown;
};
function pointLayerOf(renderer: unknown): ScanLayer | null {
  const r = renderer as Partial<ScanLayer> | null;
  return r &&
    typeof r.beginPointCloudStream === 'function' &&
    typeof r.setPointCloudOrigin === 'function'
    ? (r as ScanLayer)
    : null;
}
