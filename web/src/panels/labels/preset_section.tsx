// The presets block the labels and colour panels share: a name box with Save, the saved list
// with a panel's own actions per entry, export one/all and import from a file.

import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import type { NamedPreset, PresetImport } from '../../data/preset_files';
import { t } from '../../translations';
import { presetImportMessage } from './import_message';

export interface PresetSectionProps<T extends NamedPreset> {
  /** The panel's prefix for class names ("labels" gives "labels-presets", "labels-message"). */
  kind: string;
  title: string;
  /** Tag of the console line when an export fails. */
  logTag: string;
  /** Attribute names that mark the Save button and each entry, for the smokes. */
  saveAttr: string;
  itemAttr: string;
  presets: readonly T[];
  showSave?: boolean;
  nameClass?: string;
  /** Saves under `name`; returns the message to show, or null for none. */
  save: (name: string) => string | null;
  itemClass?: (p: T) => string | undefined;
  /** The entry's name and the panel's own buttons, before export and remove. */
  renderItem: (p: T, setMessage: (m: string | null) => void) => ComponentChildren;
  exportOne: (p: T) => Promise<unknown>;
  exportAll: () => Promise<unknown>;
  remove: (id: string) => void;
  importText: (text: string) => PresetImport;
}

export function PresetSection<T extends NamedPreset>(props: PresetSectionProps<T>) {
  const [name, setName] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const file = useRef<HTMLInputElement>(null);
  const report = (p: Promise<unknown>) =>
    p.catch((err: unknown) => console.warn(`[${props.logTag}] export failed:`, err));

  const onFile = async (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const chosen = input.files?.[0];
    input.value = '';
    if (!chosen) return;
    try {
      setMessage(presetImportMessage(props.importText(await chosen.text())));
    } catch {
      setMessage(t('presets.readFailed'));
    }
  };

  return (
    <section class={`${props.kind}-presets`} aria-label={props.title}>
      <h3 class="filter-heading">{props.title}</h3>
      {props.showSave !== false && (
        <div class="filter-save-row">
          <input
            type="text"
            class={props.nameClass}
            aria-label={t('presets.namePlaceholder')}
            placeholder={t('presets.namePlaceholder')}
            value={name}
            onInput={(e) => setName(e.currentTarget.value)}
          />
          <button
            type="button"
            {...{ [props.saveAttr]: true }}
            disabled={name.trim() === ''}
            onClick={() => {
              const saved = props.save(name);
              if (saved !== null) setMessage(saved);
            }}
          >
            {t('presets.confirm')}
          </button>
        </div>
      )}
      <ul class="filter-saved-list">
        {props.presets.map((p) => (
          <li key={p.id} {...{ [props.itemAttr]: p.name }} class={props.itemClass?.(p)}>
            {props.renderItem(p, setMessage)}
            <button type="button" onClick={() => report(props.exportOne(p))}>
              {t('presets.exportOne')}
            </button>
            <button type="button" onClick={() => props.remove(p.id)}>
              {t('presets.remove')}
            </button>
          </li>
        ))}
      </ul>
      <div class="filter-saved-actions">
        <button
          type="button"
          disabled={props.presets.length === 0}
          onClick={() => report(props.exportAll())}
        >
          {t('presets.exportAll')}
        </button>
        <button type="button" onClick={() => file.current?.click()}>
          {t('presets.import')}
        </button>
        <input ref={file} type="file" accept=".json" hidden onChange={onFile} />
      </div>
      {message !== null && <p class={`${props.kind}-message`}>{message}</p>}
    </section>
  );
}
