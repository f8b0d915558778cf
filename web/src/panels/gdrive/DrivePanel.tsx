// The Google Drive panel of the browser build: sign in, browse folders from "My Drive", search,
// make a folder, and open or add the BIM files picked (several open as a federation). Names come
// from Drive and are shown as text.

import { useEffect, useState } from 'preact/hooks';
import { t } from '../../translations';
import { clearToken, currentToken, type TabStorage } from '../../data/gdrive/auth';
import { DriveClient, DriveError, type DriveFile } from '../../data/gdrive/client';
import type { DriveConfig } from '../../data/gdrive/config';

export interface DrivePanelProps {
  config: DriveConfig | null;
  storage: TabStorage;
  /** Starts Google's sign-in; false when it cannot start. */
  signIn(): boolean;
  /** Opens the picked files: the first replaces the scene unless `add`, the others are added. */
  open(files: readonly DriveFile[], add: boolean): void;
  fetch?: typeof fetch;
}

/** The row's badge by extension. */
export function badgeOf(name: string): string | null {
  const n = name.toLowerCase();
  if (n.endsWith('.ifc') || n.endsWith('.ifczip')) return 'IFC';
  if (n.endsWith('.ifcx')) return 'IFCX';
  if (n.endsWith('.glb') || n.endsWith('.gltf')) return 'GLB';
  if (n.endsWith('.bcf') || n.endsWith('.bcfzip')) return 'BCF';
  if (n.endsWith('.ids')) return 'IDS';
  if (['.e57', '.las', '.laz', '.ply', '.xyz', '.pts'].some((e) => n.endsWith(e))) return 'PTS';
  return null;
}

/** "{n} B", "{n} KB" without decimals, "{n} MB" with one. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

interface Crumb {
  id: string | null;
  name: string;
}

export function DrivePanel(props: DrivePanelProps) {
  const [token, setToken] = useState(() => currentToken(props.storage));
  const [path, setPath] = useState<Crumb[]>([{ id: null, name: t('gdrive.myDrive') }]);
  const [entries, setEntries] = useState<DriveFile[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [folderName, setFolderName] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const folder = path[path.length - 1]!.id;

  const signOut = () => {
    clearToken(props.storage);
    setToken(null);
    setEntries(null);
    setPath([{ id: null, name: t('gdrive.myDrive') }]);
    setSelected(new Set());
  };

  const client = () =>
    props.config && token
      ? new DriveClient({
          config: props.config,
          token,
          ...(props.fetch ? { fetch: props.fetch } : {}),
        })
      : null;

  useEffect(() => {
    const c = client();
    if (!c) return;
    const abort = new AbortController();
    setLoading(true);
    setError(null);
    c.list(folder, search.trim() === '' ? null : search, abort.signal)
      .then((files) => {
        if (!abort.signal.aborted) setEntries(files);
      })
      .catch((err: unknown) => {
        if (abort.signal.aborted) return;
        if (err instanceof DriveError && err.kind === 'auth') return signOut();
        setError(err instanceof Error && err.message ? err.message : t('gdrive.loadFailed'));
      })
      .finally(() => {
        if (!abort.signal.aborted) setLoading(false);
      });
    return () => abort.abort();
  }, [token, folder, search, reload]);

  if (!props.config) {
    return (
      <section class="gdrive-panel" data-gdrive-panel="unconfigured">
        <h2>{t('gdrive.notConfiguredTitle')}</h2>
        <p>{t('gdrive.notConfiguredBody')}</p>
      </section>
    );
  }
  if (!token) {
    return (
      <section class="gdrive-panel" data-gdrive-panel="signed-out">
        <h2>{t('gdrive.connect')}</h2>
        <p>{t('gdrive.connectBody')}</p>
        <button
          type="button"
          data-gdrive-action="sign-in"
          onClick={() => {
            if (!props.signIn()) setError(t('gdrive.signInFailed'));
          }}
        >
          {t('gdrive.signIn')}
        </button>
        {error !== null && <p class="gdrive-error">{error}</p>}
      </section>
    );
  }

  const files = (entries ?? []).filter((f) => !f.isFolder && selected.has(f.id));
  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };
  const createFolder = () => {
    const c = client();
    if (!c || folderName === null) return;
    c.createFolder(folderName, folder)
      .then(() => {
        setFolderName(null);
        setReload(reload + 1);
      })
      .catch((err: unknown) => setError(err instanceof Error ? err.message : String(err)));
  };

  return (
    <section class="gdrive-panel" data-gdrive-panel="browse">
      <nav class="gdrive-crumbs">
        {path.map((c, i) => (
          <button
            key={c.id ?? 'root'}
            type="button"
            data-gdrive-crumb={i}
            onClick={() => setPath(path.slice(0, i + 1))}
          >
            {c.name}
          </button>
        ))}
      </nav>
      <div class="gdrive-tools">
        <input
          type="search"
          name="gdriveSearch"
          placeholder={t('gdrive.search')}
          value={search}
          onInput={(e) => setSearch((e.target as HTMLInputElement).value)}
        />
        <button type="button" title={t('gdrive.refresh')} onClick={() => setReload(reload + 1)}>
          {t('gdrive.refresh')}
        </button>
        <button type="button" data-gdrive-action="new-folder" onClick={() => setFolderName('')}>
          {t('gdrive.newFolder')}
        </button>
        <button type="button" data-gdrive-action="sign-out" onClick={signOut}>
          {t('gdrive.signOut')}
        </button>
      </div>
      {folderName !== null && (
        <div class="gdrive-new-folder">
          <input
            type="text"
            name="gdriveFolderName"
            placeholder={t('gdrive.folderName')}
            value={folderName}
            onInput={(e) => setFolderName((e.target as HTMLInputElement).value)}
          />
          <button type="button" data-gdrive-action="create" onClick={createFolder}>
            {t('gdrive.create')}
          </button>
        </div>
      )}
      {loading && <p class="gdrive-loading">{t('gdrive.loading')}</p>}
      {error !== null && <p class="gdrive-error">{error}</p>}
      {entries !== null && entries.length === 0 && !loading && (
        <p class="gdrive-empty">
          {t('gdrive.empty')} {t('gdrive.emptyHint')}
        </p>
      )}
      <ul class="gdrive-list" aria-label={t('gdrive.name')}>
        {(entries ?? []).map((f) => (
          <li key={f.id} data-gdrive-file={f.id} class={selected.has(f.id) ? 'is-selected' : ''}>
            {f.isFolder ? (
              <button
                type="button"
                class="gdrive-folder"
                onClick={() => {
                  setSelected(new Set());
                  setPath([...path, { id: f.id, name: f.name }]);
                }}
              >
                {f.name}
              </button>
            ) : (
              <label class="gdrive-file">
                <input type="checkbox" checked={selected.has(f.id)} onChange={() => toggle(f.id)} />
                {badgeOf(f.name) !== null && <span class="gdrive-badge">{badgeOf(f.name)}</span>}
                <span class="gdrive-name">{f.name}</span>
                {f.size !== undefined && <span class="gdrive-size">{sizeText(f.size)}</span>}
                {f.modifiedTime && (
                  <span class="gdrive-date">{new Date(f.modifiedTime).toLocaleDateString()}</span>
                )}
              </label>
            )}
          </li>
        ))}
      </ul>
      {files.length > 0 && (
        <div class="gdrive-actions">
          <span>
            {files.length} {t('gdrive.selected')}
          </span>
          <button type="button" data-gdrive-action="open" onClick={() => props.open(files, false)}>
            {files.length > 1 ? t('gdrive.openFederation') : t('gdrive.open')}
          </button>
          <button type="button" data-gdrive-action="add" onClick={() => props.open(files, true)}>
            {t('gdrive.add')}
          </button>
        </div>
      )}
    </section>
  );
}
