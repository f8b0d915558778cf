// The saved views: the list the panel shows, kept in the native document (desktop) or in local
// storage (browser build), exported and imported as BCF archives.

import { signal } from '@preact/signals';
import {
  decodeDataUrl,
  imageDataUrl,
  imageKind,
  readBcfArchive,
  readBcfArchiveAsync,
  writeBcfArchiveAsync,
  writeBcfArchive,
  type BcfProject,
  type BcfTopic,
  type BcfViewpoint,
} from '../../data/bcf';
import { sanitizeAppState, type AppState, type Vec3 } from './app_state';
import { MAX_VIEWPOINT_BITMAP_BYTES } from './image_checks';

export const VIEWS_KEY = 'norvel:bcf-views:v1';
export const AUTHOR_KEY = 'norvel:bcf-author:v1';
export const SIDE_FILE = 'quovix-views.json';
export const DEFAULT_AUTHOR = 'someone@example.com';
export const DEFAULT_EXPORT_NAME = 'Quovix views';

export const STATUSES = ['Open', 'In Progress', 'Resolved', 'Closed'] as const;
export const PRIORITIES = ['Low', 'Normal', 'High', 'Critical'] as const;
export type ViewStatus = (typeof STATUSES)[number];
export type ViewPriority = (typeof PRIORITIES)[number];

export interface ViewComment {
  id: string;
  author: string;
  date: string;
  text: string;
  modifiedDate?: string | undefined;
}

export interface SavedView {
  id: string;
  title: string;
  snapshot?: string | undefined;
  viewpoint: BcfViewpoint;
  appState?: AppState | undefined;
  createdBy?: string | undefined;
  createdAt?: string | undefined;
  status?: ViewStatus | undefined;
  priority?: ViewPriority | undefined;
  assignedTo?: string | undefined;
  dueDate?: string | undefined;
  labels?: string | undefined;
  note?: string | undefined;
  comments: ViewComment[];
}

export interface ViewsDocument {
  version: 1;
  author: string;
  views: SavedView[];
}

export type Persister = (doc: ViewsDocument) => void;

/** The default title: "View n" with the smallest n at least the list length + 1 not in use. */
export function nextViewTitle(views: readonly SavedView[]): string {
  const used = new Set(views.map((v) => v.title));
  for (let n = views.length + 1; ; n++) if (!used.has(`View ${n}`)) return `View ${n}`;
}

/** Only the creator may delete a view; a view without a creator is anyone's. */
export function canDelete(view: SavedView, author: string): boolean {
  if (!view.createdBy) return true;
  return view.createdBy.trim().toLowerCase() === author.trim().toLowerCase();
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function text(v: unknown): string | undefined {
  return typeof v === 'string' ? v : undefined;
}

/** A stored view, kept only with text id and title and an object viewpoint. */
export function viewFromStored(raw: unknown): SavedView | null {
  if (!isObject(raw)) return null;
  const { id, title, viewpoint } = raw;
  if (typeof id !== 'string' || typeof title !== 'string' || !isObject(viewpoint)) return null;
  const status = STATUSES.find((s) => s === raw['status']);
  const priority = PRIORITIES.find((p) => p === raw['priority']);
  const comments = Array.isArray(raw['comments'])
    ? raw['comments'].filter(isObject).map((c) => ({
        id: text(c['id']) ?? crypto.randomUUID(),
        author: text(c['author']) ?? '',
        date: text(c['date']) ?? '',
        text: text(c['text']) ?? '',
        modifiedDate: text(c['modifiedDate']),
      }))
    : [];
  return {
    id,
    title,
    snapshot: text(raw['snapshot']),
    viewpoint: viewpoint as unknown as BcfViewpoint,
    appState: sanitizeAppState(raw['appState']),
    createdBy: text(raw['createdBy']),
    createdAt: text(raw['createdAt']),
    status,
    priority,
    assignedTo: text(raw['assignedTo']),
    dueDate: text(raw['dueDate']),
    labels: text(raw['labels']),
    note: text(raw['note']),
    comments,
  };
}

/** JSON without undefined members and without snapshot bytes. */
function storedView(v: SavedView): SavedView {
  const { snapshotData: _bytes, ...viewpoint } = v.viewpoint;
  return JSON.parse(JSON.stringify({ ...v, viewpoint })) as SavedView;
}

function decodeEntities(s: string): string {
  return s
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&amp;/g, '&');
}

function clashBox(lines: { startPoint: Vec3; endPoint: Vec3 }[]) {
  const min = { x: Infinity, y: Infinity, z: Infinity };
  const max = { x: -Infinity, y: -Infinity, z: -Infinity };
  for (const l of lines)
    for (const p of [l.startPoint, l.endPoint])
      for (const k of ['x', 'y', 'z'] as const) {
        min[k] = Math.min(min[k], p[k]);
        max[k] = Math.max(max[k], p[k]);
      }
  return { min, max };
}

export interface StoreOptions {
  storage?: Storage | null;
  /** Native renderer mode: the views live in the native document, not in local storage. */
  native?: boolean;
  now?: () => Date;
  log?: (message: string, err?: unknown) => void;
}

export class ViewsStore {
  readonly views = signal<SavedView[]>([]);
  readonly author = signal<string>(DEFAULT_AUTHOR);
  readonly busy = signal(false);
  /** Local storage refused the last write; cleared by the next write that succeeds. */
  readonly storageFull = signal(false);
  /** Set when the native document could not be read: capture and import stay off. */
  readonly storageError = signal<string | null>(null);
  private persister: Persister | null = null;
  private readonly storage: Storage | null;
  private readonly native: boolean;
  private readonly now: () => Date;
  private readonly log: (message: string, err?: unknown) => void;

  constructor(options: StoreOptions = {}) {
    this.storage = options.storage === undefined ? safeLocalStorage() : options.storage;
    this.native = options.native ?? false;
    this.now = options.now ?? (() => new Date());
    this.log = options.log ?? ((m, e) => console.warn(m, e));
    const author = this.readStorage(AUTHOR_KEY);
    if (author && author.trim()) this.author.value = author;
    if (!this.native) {
      try {
        const stored = JSON.parse(this.readStorage(VIEWS_KEY) ?? 'null') as unknown;
        if (isObject(stored) && stored['version'] === 1 && Array.isArray(stored['views']))
          this.views.value = stored['views']
            .map(viewFromStored)
            .filter((v): v is SavedView => v !== null);
      } catch {
        // A malformed list starts empty.
      }
    }
  }

  private readStorage(key: string): string | null {
    try {
      return this.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  document(): ViewsDocument {
    return { version: 1, author: this.author.value, views: this.views.value.map(storedView) };
  }

  /** The native store's persister; from now on every change is handed to it. */
  installPersister(persister: Persister | null): void {
    this.persister = persister;
  }

  /** Replaces the list from a document the native store read (or an empty one). */
  applyDocument(doc: unknown): void {
    if (isObject(doc)) {
      if (typeof doc['author'] === 'string' && doc['author'].trim())
        this.author.value = doc['author'];
      const views = Array.isArray(doc['views']) ? doc['views'] : [];
      this.views.value = views.map(viewFromStored).filter((v): v is SavedView => v !== null);
    } else this.views.value = [];
  }

  private persist(): void {
    if (this.native) {
      this.persister?.(this.document());
      return;
    }
    if (!this.storage) return;
    try {
      this.storage.setItem(VIEWS_KEY, JSON.stringify({ version: 1, views: this.document().views }));
      this.storageFull.value = false;
    } catch (err) {
      this.storageFull.value = true;
      this.log('[bcf] could not write storage:', err);
    }
  }

  private change(views: SavedView[]): void {
    this.views.value = views;
    this.persist();
  }

  private edit(id: string, fn: (v: SavedView) => SavedView): void {
    this.change(this.views.value.map((v) => (v.id === id ? fn(v) : v)));
  }

  add(title: string | undefined, viewpoint: BcfViewpoint, appState?: AppState): string {
    const id = viewpoint.guid || crypto.randomUUID();
    const { snapshot, snapshotData: _bytes, ...vp } = viewpoint;
    const view: SavedView = {
      id,
      title: title?.trim() || nextViewTitle(this.views.value),
      snapshot,
      viewpoint: { ...vp, guid: id },
      appState: sanitizeAppState(appState),
      createdBy: this.author.value,
      createdAt: this.now().toISOString(),
      comments: [],
    };
    this.change([...this.views.value, view]);
    return id;
  }

  remove(id: string): void {
    this.change(this.views.value.filter((v) => v.id !== id));
  }

  rename(id: string, title: string): void {
    const t = title.trim();
    if (t) this.edit(id, (v) => ({ ...v, title: t }));
  }

  setNote(id: string, note: string): void {
    this.edit(id, (v) => ({ ...v, note }));
  }

  update<K extends 'status' | 'priority' | 'assignedTo' | 'dueDate' | 'labels'>(
    id: string,
    field: K,
    value: SavedView[K],
  ): void {
    this.edit(id, (v) => ({ ...v, [field]: value }));
  }

  recapture(id: string, viewpoint: BcfViewpoint, appState?: AppState): void {
    const { snapshot, snapshotData: _bytes, ...vp } = viewpoint;
    this.edit(id, (v) => ({
      ...v,
      snapshot,
      viewpoint: { ...vp, guid: id },
      appState: sanitizeAppState(appState),
    }));
  }

  addComment(id: string, textValue: string): void {
    const t = textValue.trim();
    if (!t) return;
    const c: ViewComment = {
      id: crypto.randomUUID(),
      author: this.author.value,
      date: this.now().toISOString(),
      text: t,
    };
    this.edit(id, (v) => ({ ...v, comments: [...v.comments, c] }));
  }

  editComment(id: string, commentId: string, textValue: string): void {
    const date = this.now().toISOString();
    this.edit(id, (v) => ({
      ...v,
      comments: v.comments.map((c) =>
        c.id === commentId ? { ...c, text: textValue, modifiedDate: date } : c,
      ),
    }));
  }

  clear(): void {
    this.change([]);
  }

  setAuthor(author: string): void {
    const a = author.trim();
    if (!a) return;
    this.author.value = a;
    if (this.native) this.persister?.(this.document());
    try {
      this.storage?.setItem(AUTHOR_KEY, a);
    } catch (err) {
      this.log('[bcf] could not write storage:', err);
    }
  }

  /** The views as a BCF 2.1 archive, with the side file when any view has app state or bitmaps. */
  exportArchive(name?: string): Uint8Array {
    try {
      return writeBcfArchive(this.exportProject(name));
    } catch (err) {
      throw exportFailed(err);
    }
  }

  /** `exportArchive` with the compression off the page's thread (it takes seconds for hundreds
   * of snapshots). */
  async exportArchiveAsync(name?: string): Promise<Uint8Array> {
    try {
      return await writeBcfArchiveAsync(this.exportProject(name));
    } catch (err) {
      throw exportFailed(err);
    }
  }

  private exportProject(name?: string): BcfProject {
    const project: BcfProject = {
      version: '2.1',
      name: name?.trim() || DEFAULT_EXPORT_NAME,
      topics: new Map(),
    };
    const side: Record<string, AppState> = {};
    let needSide = false;
    for (const v of this.views.value) {
      const author = v.createdBy || this.author.value;
      const bitmapData: Record<string, string> = {};
      const bitmaps = (v.viewpoint.bitmaps ?? []).map((b, i) => {
        const url = v.viewpoint.bitmapData?.[b.reference];
        const bytes = url ? decodeDataUrl(url)?.bytes : undefined;
        const jpeg = bytes ? imageKind(bytes) === 'jpeg' : b.format === 'JPG';
        const reference = `bitmap-${i}.${jpeg ? 'jpg' : 'png'}`;
        if (url) bitmapData[reference] = url;
        return { ...b, format: jpeg ? ('JPG' as const) : ('PNG' as const), reference };
      });
      if (bitmaps.length) needSide = true;
      if (v.appState) {
        side[v.viewpoint.guid || v.id] = v.appState;
        needSide = true;
      }
      const { bitmapData: _old, ...vp } = v.viewpoint;
      const viewpoint: BcfViewpoint = {
        ...vp,
        guid: v.viewpoint.guid || v.id,
        snapshot: v.snapshot,
      };
      if (bitmaps.length) {
        viewpoint.bitmaps = bitmaps;
        viewpoint.bitmapData = bitmapData;
      }
      const topic: BcfTopic = {
        guid: v.id,
        title: v.title,
        description: v.note || undefined,
        topicType: 'Comment',
        topicStatus: v.status,
        priority: v.priority,
        assignedTo: v.assignedTo || undefined,
        dueDate: v.dueDate || undefined,
        labels: v.labels
          ? v.labels
              .split(',')
              .map((l) => l.trim())
              .filter(Boolean)
          : undefined,
        creationDate: v.createdAt ?? this.now().toISOString(),
        creationAuthor: author,
        comments: v.comments.map((c) => ({
          guid: c.id,
          date: c.date,
          author: c.author,
          comment: c.text,
          viewpointGuid: viewpoint.guid,
          modifiedDate: c.modifiedDate,
          modifiedAuthor: c.modifiedDate ? c.author : undefined,
        })),
        viewpoints: [viewpoint],
      };
      project.topics.set(topic.guid, topic);
    }
    if (needSide)
      project.files = {
        [SIDE_FILE]: new TextEncoder().encode(JSON.stringify({ version: 1, views: side })),
      };
    return project;
  }

  /** Saved views from an archive, without touching the list. Throws on an unreadable archive. */
  viewsFromArchive(bytes: Uint8Array): SavedView[] {
    return this.viewsFromProject(readBcfArchive(bytes, { warn: (m) => this.log(`[bcf] ${m}`) }));
  }

  /** Saved views from a project read from an archive. */
  viewsFromProject(project: BcfProject): SavedView[] {
    let side: Record<string, unknown> = {};
    const sideBytes = project.files?.[SIDE_FILE];
    if (sideBytes) {
      try {
        const parsed = JSON.parse(new TextDecoder().decode(sideBytes)) as unknown;
        if (isObject(parsed) && parsed['version'] === 1 && isObject(parsed['views']))
          side = parsed['views'];
        else this.log('[bcf] ignored a side file of another version');
      } catch (err) {
        this.log('[bcf] could not read the side file:', err);
      }
    }
    const out: SavedView[] = [];
    for (const topic of project.topics.values()) {
      const many = topic.viewpoints.length > 1;
      topic.viewpoints.forEach((vp, i) => {
        const bitmapData: Record<string, string> = {};
        let total = 0;
        for (const b of vp.bitmaps ?? []) {
          const data = topic.files?.[b.reference];
          const url = vp.bitmapData?.[b.reference];
          if (!data && !url) throw new Error(`Missing BCF bitmap: ${b.reference}`);
          const bytesOf = data ?? decodeDataUrl(url!)?.bytes ?? new Uint8Array(0);
          total += bytesOf.length;
          if (total > MAX_VIEWPOINT_BITMAP_BYTES)
            throw new Error('BCF bitmap assets exceed 32 MiB per viewpoint');
          bitmapData[b.reference] = url ?? imageDataUrl(bytesOf);
        }
        const { snapshot, snapshotData: _bytes, ...rest } = vp;
        const viewpoint: BcfViewpoint = { ...rest };
        if (Object.keys(bitmapData).length) viewpoint.bitmapData = bitmapData;
        let appState = sanitizeAppState(side[vp.guid]);
        if (topic.topicType === 'Clash' && vp.lines && vp.lines.length)
          appState = { ...(appState ?? {}), clashBox: clashBox(vp.lines) };
        const title = decodeEntities(topic.title) + (many ? ` (${i + 1})` : '');
        out.push({
          id: vp.guid,
          title,
          snapshot,
          viewpoint,
          appState,
          createdBy: topic.creationAuthor,
          createdAt: topic.creationDate,
          status: STATUSES.find((s) => s === topic.topicStatus),
          priority: PRIORITIES.find((p) => p === topic.priority),
          assignedTo: topic.assignedTo,
          dueDate: topic.dueDate,
          labels: topic.labels?.join(', '),
          note: topic.description,
          comments: topic.comments.map((c) => ({
            id: c.guid,
            author: c.author ?? '',
            date: c.date ?? '',
            text: c.comment,
            modifiedDate: c.modifiedDate,
          })),
        });
      });
    }
    return out;
  }

  /**
   * Replaces the list with the archive's views. With views already in the list `confirm` is
   * asked first ("Replace {n} saved views?"); declining changes nothing and gives null.
   */
  async importArchive(
    bytes: Uint8Array,
    confirm: (count: number) => boolean | Promise<boolean>,
  ): Promise<number | null> {
    // Read off the page's thread: a big archive would otherwise hold the panel for a second.
    const project = await readBcfArchiveAsync(bytes, { warn: (m) => this.log(`[bcf] ${m}`) });
    await buildSnapshots(project);
    const views = this.viewsFromProject(project);
    if (this.views.value.length && !(await confirm(this.views.value.length))) return null;
    this.change(views);
    return views.length;
  }
}

/** Longest stretch the snapshot URLs of an import are built in before the page gets a turn. */
const SLICE_MS = 20;

/** Builds every snapshot URL of a read project, a slice at a time; gives the longest slice. */
export async function buildSnapshots(project: BcfProject): Promise<number> {
  let start = performance.now();
  let longest = 0;
  for (const topic of project.topics.values())
    for (const vp of topic.viewpoints) {
      void vp.snapshot;
      const spent = performance.now() - start;
      if (spent < SLICE_MS) continue;
      longest = Math.max(longest, spent);
      await new Promise((resolve) => setTimeout(resolve, 0));
      start = performance.now();
    }
  return Math.max(longest, performance.now() - start);
}

function exportFailed(err: unknown): Error {
  return new Error(`BCF export failed: ${err instanceof Error ? err.message : String(err)}`);
}

function safeLocalStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
