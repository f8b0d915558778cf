// The editor mode of the IDS panel: the document's title, its specifications with their IFC
// versions, facets and requirements, and the actions that write, download and validate it.

import { t } from '../../translations';
import { describeValue } from '../../data/ids/values';
import type { Facet, FacetType } from '../../data/ids/types';
import { EDITOR_VERSIONS, type IdsEditor } from './editor';

const FACETS: FacetType[] = [
  'entity',
  'partOf',
  'classification',
  'attribute',
  'property',
  'material',
];

function facetText(f: Facet): string {
  switch (f.type) {
    case 'entity':
      return `entity ${describeValue(f.name)}`;
    case 'attribute':
      return `attribute ${describeValue(f.name)}`;
    case 'property':
      return `property ${describeValue(f.propertySet)}.${describeValue(f.baseName)}`;
    case 'classification':
      return `classification ${f.system ? describeValue(f.system) : ''}`;
    case 'material':
      return `material ${f.value ? describeValue(f.value) : ''}`;
    case 'partOf':
      return `partOf ${f.relation}`;
  }
}

export interface IdsEditorViewProps {
  editor: IdsEditor;
  onValidateNow: () => void;
  onDownload: (xml: string, fileName: string) => void;
}

export function IdsEditorView(props: IdsEditorViewProps) {
  const { editor } = props;
  const doc = editor.doc.value;
  return (
    <section class="ids-editor">
      <label class="ids-editor-title">
        {t('ids.editorTitle')}
        <input
          type="text"
          value={doc.info.title}
          onChange={(e) => {
            editor.doc.value = {
              ...doc,
              info: { ...doc.info, title: (e.currentTarget as HTMLInputElement).value },
            };
          }}
        />
      </label>
      <ul class="ids-editor-specs">
        {doc.specifications.map((s, i) => (
          <li key={`${s.id}-${i}`} class="ids-editor-spec" data-spec-id={s.id}>
            <p class="ids-editor-spec-name">{s.name}</p>
            <div class="ids-editor-versions">
              {EDITOR_VERSIONS.map((v) => (
                <label key={v}>
                  <input
                    type="checkbox"
                    checked={s.ifcVersions.includes(v)}
                    onChange={() => editor.toggleVersion(i, v)}
                  />{' '}
                  {v}
                </label>
              ))}
            </div>
            <ul class="ids-editor-facets">
              {s.applicability.facets.map((f, k) => (
                <li key={k}>
                  {facetText(f)}{' '}
                  <button
                    type="button"
                    class="ids-editor-remove-facet"
                    onClick={() => editor.removeApplicability(i, k)}
                  >
                    ×
                  </button>
                </li>
              ))}
              {s.requirements.map((r, k) => (
                <li key={r.id}>
                  {r.optionality} {facetText(r.facet)}{' '}
                  <button
                    type="button"
                    class="ids-editor-remove-requirement"
                    onClick={() => editor.removeRequirement(i, k)}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
            <div class="ids-editor-spec-actions">
              <select
                aria-label={t('ids.addRequirement')}
                onChange={(e) => {
                  const v = (e.currentTarget as HTMLSelectElement).value as FacetType;
                  if (v) editor.addRequirement(i, v);
                  (e.currentTarget as HTMLSelectElement).value = '';
                }}
              >
                <option value="">{t('ids.addRequirement')}</option>
                {FACETS.map((f) => (
                  <option key={f} value={f}>
                    {f}
                  </option>
                ))}
              </select>
              <button
                type="button"
                class="ids-editor-duplicate"
                onClick={() => editor.duplicateSpecification(i)}
              >
                {t('ids.duplicate')}
              </button>
              <button
                type="button"
                class="ids-editor-remove"
                onClick={() => editor.removeSpecification(i)}
              >
                {t('ids.remove')}
              </button>
            </div>
          </li>
        ))}
      </ul>
      <div class="ids-editor-actions">
        <button type="button" class="ids-editor-add" onClick={() => editor.addSpecification()}>
          {t('ids.addSpecification')}
        </button>
        <button
          type="button"
          class="ids-editor-download"
          onClick={() => props.onDownload(editor.xml(), editor.fileName())}
        >
          {t('ids.download')}
        </button>
        <button type="button" class="ids-editor-validate-now" onClick={props.onValidateNow}>
          {t('ids.validateNow')}
        </button>
      </div>
    </section>
  );
}
