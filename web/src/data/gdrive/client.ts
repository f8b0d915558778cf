// Google Drive's files endpoint as the viewer uses it: a file's metadata and bytes, a folder's
// listing or a search, and a new folder. The token goes only into the Authorization header; no
// address, log line or error text carries it. Failures come back as a `DriveError` of one kind.

import type { DriveConfig } from './config';
import type { OpenRequest } from './auth';

export type DriveErrorKind = 'auth' | 'not-found' | 'unknown' | 'aborted';

export class DriveError extends Error {
  constructor(
    readonly kind: DriveErrorKind,
    message: string,
    readonly status: number | null = null,
  ) {
    super(message);
    this.name = 'DriveError';
  }
}

export function kindOfStatus(status: number): DriveErrorKind {
  if (status === 401) return 'auth';
  if (status === 403 || status === 404) return 'not-found';
  return 'unknown';
}

export const FOLDER_MIME = 'application/vnd.google-apps.folder';

export interface DriveFile {
  id: string;
  name: string;
  isFolder: boolean;
  size?: number;
  mimeType: string;
  modifiedTime?: string;
  resourceKey?: string;
}

export interface DriveMetadata {
  name: string;
  size: number | null;
  mimeType: string;
  modifiedTime?: string;
}

/** The kinds of file the panel lists (any case). */
export const LISTED_EXTENSIONS = [
  '.ifc',
  '.ifczip',
  '.ifcx',
  '.glb',
  '.gltf',
  '.e57',
  '.las',
  '.laz',
  '.ply',
  '.xyz',
  '.pts',
  '.bcf',
  '.bcfzip',
  '.ids',
] as const;

/** A quote or backslash in a query value gets a backslash before it. */
export function escapeQueryValue(v: string): string {
  return v.replace(/[\\']/g, (c) => '\\' + c);
}

/** The `q` of a listing: not trashed, in the folder, and the name search, joined by " and ". */
export function listQuery(folderId: string | null, search: string | null): string {
  const parts = ['trashed = false'];
  if (folderId) parts.push(`'${escapeQueryValue(folderId)}' in parents`);
  if (search && search.trim() !== '')
    parts.push(`name contains '${escapeQueryValue(search.trim())}'`);
  return parts.join(' and ');
}

function entryOf(raw: unknown): DriveFile | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (
    typeof r['id'] !== 'string' ||
    r['id'] === '' ||
    typeof r['name'] !== 'string' ||
    r['name'] === ''
  )
    return null;
  const mimeType = typeof r['mimeType'] === 'string' ? r['mimeType'] : 'application/octet-stream';
  const out: DriveFile = {
    id: r['id'],
    name: r['name'],
    isFolder: mimeType === FOLDER_MIME,
    mimeType,
  };
  const size = Number(r['size']);
  if (r['size'] !== undefined && Number.isFinite(size) && size >= 0) out.size = size;
  if (typeof r['modifiedTime'] === 'string') out.modifiedTime = r['modifiedTime'];
  if (typeof r['resourceKey'] === 'string') out.resourceKey = r['resourceKey'];
  return out;
}

/** The entries the panel shows: named BIM files and folders, folders first, then by name. */
export function listedEntries(files: readonly unknown[]): DriveFile[] {
  const out = files
    .map(entryOf)
    .filter((f): f is DriveFile => f !== null)
    .filter((f) => f.isFolder || LISTED_EXTENSIONS.some((e) => f.name.toLowerCase().endsWith(e)));
  return out.sort((a, b) =>
    a.isFolder !== b.isFolder ? (a.isFolder ? -1 : 1) : a.name.localeCompare(b.name),
  );
}

export interface DriveClientDeps {
  config: DriveConfig;
  token: string;
  fetch?: typeof fetch;
}

export class DriveClient {
  private readonly fetchFn: typeof fetch;

  constructor(private readonly deps: DriveClientDeps) {
    this.fetchFn = deps.fetch ?? ((...a) => fetch(...a));
  }

  private url(path: string, params: Record<string, string>): string {
    const u = new URL(`${this.deps.config.apiBase}/${path}`);
    for (const [k, v] of Object.entries(params)) u.searchParams.set(k, v);
    return u.toString();
  }

  private headers(fileId?: string, resourceKey?: string): Headers {
    const h = new Headers({ Authorization: `Bearer ${this.deps.token}` });
    if (fileId && resourceKey) h.set('X-Goog-Drive-Resource-Keys', `${fileId}/${resourceKey}`);
    return h;
  }

  private async send(url: string, init: RequestInit, what: string): Promise<Response> {
    let res: Response;
    try {
      res = await this.fetchFn(url, init);
    } catch (err) {
      if (init.signal?.aborted) throw new DriveError('aborted', 'Drive download aborted');
      const text = err instanceof Error ? err.message : String(err);
      throw new DriveError('unknown', `Could not reach Google Drive: ${text}`);
    }
    if (!res.ok)
      throw new DriveError(kindOfStatus(res.status), `${what} (${res.status})`, res.status);
    return res;
  }

  async metadata(request: OpenRequest, signal?: AbortSignal): Promise<DriveMetadata> {
    const url = this.url(`files/${encodeURIComponent(request.fileId)}`, {
      fields: 'name,size,mimeType,modifiedTime',
      supportsAllDrives: 'true',
    });
    const res = await this.send(
      url,
      { headers: this.headers(request.fileId, request.resourceKey), ...(signal ? { signal } : {}) },
      'Drive metadata request failed',
    );
    const body = (await res.json()) as Record<string, unknown>;
    const size = Number(body['size']);
    const out: DriveMetadata = {
      name: typeof body['name'] === 'string' && body['name'] !== '' ? body['name'] : 'model.ifc',
      size: body['size'] !== undefined && Number.isFinite(size) ? size : null,
      mimeType:
        typeof body['mimeType'] === 'string' ? body['mimeType'] : 'application/octet-stream',
    };
    if (typeof body['modifiedTime'] === 'string') out.modifiedTime = body['modifiedTime'];
    return out;
  }

  /** The file's bytes, read as they stream in; `progress` gets the bytes so far. */
  async download(
    request: OpenRequest,
    progress: (loaded: number) => void = () => {},
    signal?: AbortSignal,
  ): Promise<Uint8Array> {
    const url = this.url(`files/${encodeURIComponent(request.fileId)}`, {
      alt: 'media',
      supportsAllDrives: 'true',
    });
    const res = await this.send(
      url,
      { headers: this.headers(request.fileId, request.resourceKey), ...(signal ? { signal } : {}) },
      'Drive download failed',
    );
    const reader = res.body?.getReader();
    if (!reader) {
      const bytes = new Uint8Array(await res.arrayBuffer());
      progress(bytes.length);
      return bytes;
    }
    const chunks: Uint8Array[] = [];
    let loaded = 0;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        loaded += value.length;
        progress(loaded);
      }
    } catch (err) {
      if (signal?.aborted) throw new DriveError('aborted', 'Drive download aborted');
      const text = err instanceof Error ? err.message : String(err);
      throw new DriveError('unknown', `Could not reach Google Drive: ${text}`);
    }
    const out = new Uint8Array(loaded);
    let at = 0;
    for (const c of chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }

  async list(
    folderId: string | null,
    search: string | null,
    signal?: AbortSignal,
  ): Promise<DriveFile[]> {
    const url = this.url('files', {
      q: listQuery(folderId, search),
      fields: 'files(id,name,size,mimeType,modifiedTime,resourceKey)',
      orderBy: 'folder,name',
      pageSize: '100',
      supportsAllDrives: 'true',
      includeItemsFromAllDrives: 'true',
    });
    const res = await this.send(
      url,
      { headers: this.headers(), ...(signal ? { signal } : {}) },
      'Drive list request failed',
    );
    const body = (await res.json()) as { files?: unknown };
    return listedEntries(Array.isArray(body.files) ? body.files : []);
  }

  async createFolder(name: string, parentId: string | null): Promise<DriveFile> {
    const trimmed = name.trim();
    if (trimmed === '') throw new DriveError('unknown', 'Folder name is required');
    const url = this.url('files', { fields: 'id,name,mimeType,modifiedTime,resourceKey' });
    const headers = this.headers();
    headers.set('Content-Type', 'application/json');
    const res = await this.send(
      url,
      {
        method: 'POST',
        headers,
        body: JSON.stringify({
          name: trimmed,
          mimeType: FOLDER_MIME,
          ...(parentId ? { parents: [parentId] } : {}),
        }),
      },
      'Drive create folder failed',
    );
    const made = entryOf(await res.json());
    if (!made) throw new DriveError('unknown', 'Drive create folder failed (no folder)');
    return made;
  }
}
