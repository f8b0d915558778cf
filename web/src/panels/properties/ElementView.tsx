// One element: its tabs (properties, quantities, material, and associations or classification
// when it has them), the search over properties and quantities, and the edit fields of edit mode.

import { AssemblyTools, AssignMaterial } from './AssemblyTools';
import { SimplifyTools } from './SimplifyTools';
import { useEffect, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import type { EditStore } from '../../data/edit_store';
import { capText } from '../../platform/text_cap';
import { locale, t, tf } from '../../translations';
import { CopyButton } from './CopyButton';
import { DocumentLocation } from './DocumentLocation';
import { PropertyValueRow, PropRow } from './PropRow';
import { PropTabs } from './PropTabs';
import type { SelectedElement } from './element';
import { TextField, type InvalidFields } from './edit_fields';
import {
  checkAddProperty,
  convertFor,
  EDIT_TYPES,
  EMPTY_ADD_FORM,
  enumValue,
  isIfcClassName,
  propertyEditType,
  valueTypeOf,
  type AddPropertyForm,
  type EditType,
} from './edit_values';
import { formatQuantity, fromSi } from './format';
import { filterProps, filterQuantities, normaliseQuery } from './search';
import type { LabelledValue } from './associations';

export type TabId = 'properties' | 'quantities' | 'material' | 'associations' | 'classifications';

const TAB_KEY: Record<TabId, string> = {
  properties: 'properties.tabProperties',
  quantities: 'properties.tabQuantities',
  material: 'properties.tabMaterial',
  associations: 'properties.tabAssociations',
  classifications: 'properties.tabClassifications',
};

const PROTECTED_CLASSES = new Set(['IFCPROJECT', 'IFCSITE', 'IFCBUILDING']);

/** The tabs an element has: associations with documents, approvals or edit mode on. */
export function tabsFor(element: SelectedElement, edits: EditStore, editMode: boolean): TabId[] {
  const tabs: TabId[] = ['properties', 'quantities', 'material'];
  const associations =
    element.documents.length > 0 ||
    element.approvals.length > 0 ||
    edits.addedDocuments(element.id).length > 0 ||
    edits.addedApprovals(element.id).length > 0 ||
    editMode;
  if (associations) tabs.push('associations');
  if (element.classifications.length > 0) tabs.push('classifications');
  return tabs;
}

/** Whether Delete is offered for an element. */
export function deletable(element: SelectedElement): boolean {
  const upper = element.class.toUpperCase();
  return !element.isType && !upper.startsWith('IFCANNOTATION') && !PROTECTED_CLASSES.has(upper);
}

export function labelOf(row: LabelledValue): string {
  return row.labelKey ? tf(row.labelKey, { n: row.n ?? 0 }) : t(row.label);
}

function Section(props: {
  id: string;
  title: string;
  collapsed: Set<string>;
  toggle: (id: string) => void;
  children: ComponentChildren;
}) {
  const closed = props.collapsed.has(props.id);
  return (
    <section class="prop-section" data-section={props.id}>
      <button
        type="button"
        class={
          props.id.startsWith('pset:') ? 'prop-section-head prop-set-head' : 'prop-section-head'
        }
        aria-expanded={!closed}
        onClick={() => props.toggle(props.id)}
      >
        <span class="prop-chevron">{closed ? '▸' : '▾'}</span>
        {capText(props.title)}
      </button>
      {closed ? null : <div class="prop-section-body">{props.children}</div>}
    </section>
  );
}

export interface ElementViewProps {
  element: SelectedElement;
  edits: EditStore;
  editMode: boolean;
  modelPath: string;
  isIfcx: boolean;
  assemblyToolsEnabled: boolean;
  invalid: InvalidFields;
  setInvalid: (next: InvalidFields) => void;
  onDelete?: ((id: number) => void) | undefined;
  onBake?: ((id: number, targetClass: string) => void) | undefined;
  /** Simplification of the element's geometry, where the page's viewer offers it. */
  onSimplify?: ((id: number) => void) | undefined;
  onRestoreGeometry?: ((id: number) => void) | undefined;
  simplifyLevelOf?: ((id: number) => number) | undefined;
  /** Selects an element (with its parts, for an assembly). */
  onSelect?: ((id: number, withDescendants: boolean) => void) | undefined;
}

export function ElementView(props: ElementViewProps) {
  const { element: el, edits, editMode } = props;
  const [tab, setTab] = useState<TabId>('properties');
  const [query, setQuery] = useState('');
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [form, setForm] = useState<AddPropertyForm>(EMPTY_ADD_FORM);
  const lang = locale.value;

  useEffect(() => {
    setCollapsed(new Set());
    setForm(EMPTY_ADD_FORM);
  }, [el.id]);

  const tabs = tabsFor(el, edits, editMode);
  const shown = tabs.includes(tab) ? tab : 'properties';
  useEffect(() => {
    if (shown !== tab) setTab(shown);
  }, [shown, tab]);

  const toggle = (id: string) => {
    const next = new Set(collapsed);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setCollapsed(next);
  };
  const q = normaliseQuery(query, lang);
  const fmt = (v: number | null, type: number) => formatQuantity(v ?? NaN, type, lang);
  const k = el.id;

  const attributeRow = (label: string, attr: string, value: string, isEnum = false) =>
    editMode ? (
      <PropRow label={label} value={value}>
        <TextField
          key={`${k}:${attr}`}
          name={attr}
          value={value}
          onCommit={(text) => edits.setAttribute(el.id, attr, isEnum ? enumValue(text) : text)}
        />
      </PropRow>
    ) : (
      <PropRow label={label} value={value} />
    );

  const identity = (
    <Section id="element" title={t('properties.element')} collapsed={collapsed} toggle={toggle}>
      <div class="attr-table">
        {editMode ? (
          <PropRow label={t('properties.class')} value={el.class}>
            <input
              key={`${k}:class`}
              class="prop-input"
              data-attribute="class"
              defaultValue={el.class}
              onChange={(e) => {
                const text = (e.currentTarget as HTMLInputElement).value.trim();
                if (isIfcClassName(text)) edits.setEntityType(el.id, text);
              }}
            />
          </PropRow>
        ) : (
          <PropRow label={t('properties.class')} value={el.class} />
        )}
        {attributeRow(t('properties.name'), 'Name', el.name)}
        {attributeRow(t('properties.description'), 'Description', el.description)}
        {attributeRow(t('properties.tag'), 'Tag', el.tag)}
        {attributeRow(t('properties.predefined'), 'PredefinedType', el.predefined, true)}
        <PropRow label={t('properties.guid')} value={el.guid} />
        <PropRow label={t('properties.schema')} value={el.schema} />
        <PropRow label={t('properties.storey')} value={el.storey} />
        <PropRow label={t('properties.zone')} value={el.zone} />
        {el.worldE !== null && el.worldN !== null ? (
          <PropRow
            label={t('properties.coordinates')}
            value={[el.worldE, el.worldN, el.worldZ ?? 0]
              .map((v) => formatQuantity(v, 0, lang))
              .join(', ')}
          />
        ) : el.worldZ !== null ? (
          <PropRow label={t('properties.elevation')} value={formatQuantity(el.worldZ, 0, lang)} />
        ) : null}
        {el.partOf ? (
          <div class="prop-row prop-part-of">
            <span class="prop-key">{t('properties.partOf')}</span>
            <button
              type="button"
              class="prop-link-button"
              onClick={() => props.onSelect?.(el.partOf!.id, true)}
            >
              {capText(el.partOf.name || el.partOf.class)}
            </button>
          </div>
        ) : null}
        {el.typeInfo ? (
          <div class="prop-row prop-type">
            <span class="prop-key">{t('properties.type')}</span>
            <span class="prop-value">{capText(el.typeInfo.name || el.typeInfo.class)}</span>
            <button
              type="button"
              class="prop-link-button"
              title={t('properties.openType')}
              onClick={() => props.onSelect?.(el.typeInfo!.id, false)}
            >
              {t('properties.openType')}
            </button>
          </div>
        ) : null}
      </div>
    </Section>
  );

  const typeOwn =
    el.typeAttributes.length > 0 ? (
      <Section
        id="type-attributes"
        title={t('properties.typeAttributes')}
        collapsed={collapsed}
        toggle={toggle}
      >
        {el.typeAttributes.map((a) => attributeRow(a.name, a.name, a.value, a.isEnum))}
      </Section>
    ) : null;

  const props_ = filterProps(el.props, q, lang, el.propsShown);
  const propSets = Object.entries(props_).map(([set, values]) => (
    <Section key={set} id={`pset:${set}`} title={set} collapsed={collapsed} toggle={toggle}>
      {Object.entries(values).map(([name, value]) => {
        const type = propertyEditType(
          edits.propertyType(el.id, set, name) ?? el.propTypes[set]?.[name] ?? null,
          value,
        );
        return (
          <PropertyValueRow
            key={name}
            owner={k}
            set={set}
            name={name}
            value={value}
            shown={el.propsShown[set]?.[name]}
            type={type}
            editMode={editMode}
            invalid={props.invalid}
            setInvalid={props.setInvalid}
            onCommit={(v, vt) => edits.setProperty(el.id, set, name, v, vt)}
          />
        );
      })}
    </Section>
  ));

  const addForm = editMode ? (
    <AddProperty element={el} edits={edits} form={form} setForm={setForm} />
  ) : null;

  const quantityGroups = filterQuantities(el.quantities, q, fmt, lang);
  const quantities = quantityGroups.map((g) => (
    <Section
      key={g.name}
      id={`qset:${g.name}`}
      title={g.name}
      collapsed={collapsed}
      toggle={toggle}
    >
      {g.quantities.map((row) => {
        const text = fmt(row.value, row.type);
        return editMode ? (
          <PropRow key={row.name} label={row.name} value={text}>
            <input
              key={`${k}:${g.name}:${row.name}`}
              class="prop-input"
              defaultValue={row.value === null ? '' : String(row.value)}
              onChange={(e) => {
                const raw = (e.currentTarget as HTMLInputElement).value.trim();
                const n = raw === '' ? NaN : Number(raw);
                if (!Number.isFinite(n)) return;
                edits.setQuantity(
                  el.id,
                  g.name,
                  row.name,
                  fromSi(n, row.type, el.scales),
                  row.type,
                );
              }}
            />
          </PropRow>
        ) : (
          <PropRow key={row.name} label={row.name} value={text} />
        );
      })}
    </Section>
  ));

  const searchable = shown === 'properties' || shown === 'quantities';
  const nothing =
    q !== '' &&
    ((shown === 'properties' && propSets.length === 0) ||
      (shown === 'quantities' && quantities.length === 0));

  return (
    <div class="prop-element" data-element={el.id}>
      <header class="prop-head">
        <div class="prop-title">{capText(el.name || el.class)}</div>
        <div class="prop-subtitle">{el.class}</div>
      </header>
      <PropTabs tabs={tabs} shown={shown} label={(id) => t(TAB_KEY[id])} onSelect={setTab} />
      {searchable ? (
        <input
          class="prop-search"
          type="search"
          placeholder={t('properties.search')}
          aria-label={t('properties.search')}
          value={query}
          onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
        />
      ) : null}
      {shown === 'properties' ? (
        <>
          {q === '' ? identity : null}
          {q === '' ? typeOwn : null}
          {propSets}
          {addForm}
        </>
      ) : null}
      {shown === 'quantities' ? quantities : null}
      {nothing ? <p class="prop-note">{t('properties.noMatch')}</p> : null}
      {shown === 'material' ? (
        <MaterialTab
          element={el}
          editMode={editMode}
          collapsed={collapsed}
          toggle={toggle}
          edits={edits}
        />
      ) : null}
      {shown === 'associations' ? (
        <AssociationsTab
          element={el}
          modelPath={props.modelPath}
          edits={edits}
          editMode={editMode}
        />
      ) : null}
      {shown === 'classifications' ? <ClassificationsTab element={el} /> : null}
      <div class="prop-actions">
        {props.assemblyToolsEnabled && editMode ? (
          <AssemblyTools
            id={el.id}
            ifcClass={el.class}
            partOf={el.partOf}
            edits={edits}
            onBake={props.onBake}
          />
        ) : null}
        {props.onSimplify && props.onRestoreGeometry ? (
          <SimplifyTools
            id={el.id}
            ifcClass={el.class}
            onSimplify={props.onSimplify}
            onRestore={props.onRestoreGeometry}
            levelOf={props.simplifyLevelOf}
          />
        ) : null}
        {props.onDelete && deletable(el) ? (
          <button type="button" class="prop-delete" onClick={() => props.onDelete?.(el.id)}>
            {t('properties.delete')}
          </button>
        ) : null}
      </div>
    </div>
  );
}

function AddProperty(props: {
  element: SelectedElement;
  edits: EditStore;
  form: AddPropertyForm;
  setForm: (f: AddPropertyForm) => void;
}) {
  const { element: el, form, setForm } = props;
  const sets = Object.keys(el.props);
  if (sets.length === 0) return <p class="prop-note">{t('properties.noPropertySet')}</p>;
  const current = { ...form, set: form.set || sets[0]! };
  const check = checkAddProperty(current, el.props);
  return (
    <div class="prop-add" data-add-property>
      <div class="prop-add-title">{t('properties.addProperty')}</div>
      <select
        aria-label={t('properties.propertySet')}
        value={current.set}
        onChange={(e) => setForm({ ...current, set: (e.currentTarget as HTMLSelectElement).value })}
      >
        {sets.map((s) => (
          <option key={s} value={s}>
            {s}
          </option>
        ))}
      </select>
      <input
        class="prop-input"
        placeholder={t('properties.propertyName')}
        aria-label={t('properties.propertyName')}
        value={current.name}
        onInput={(e) => setForm({ ...current, name: (e.currentTarget as HTMLInputElement).value })}
      />
      <input
        class="prop-input"
        placeholder={t('properties.propertyValue')}
        aria-label={t('properties.propertyValue')}
        value={current.value}
        onInput={(e) => setForm({ ...current, value: (e.currentTarget as HTMLInputElement).value })}
      />
      <select
        aria-label={t('properties.propertyType')}
        value={current.type}
        onChange={(e) =>
          setForm({ ...current, type: (e.currentTarget as HTMLSelectElement).value as EditType })
        }
      >
        {EDIT_TYPES.map((type) => (
          <option key={type} value={type}>
            {type}
          </option>
        ))}
      </select>
      {check.overwrites ? <p class="prop-note">{t('properties.overwriteWarning')}</p> : null}
      <button
        type="button"
        disabled={!check.enabled}
        onClick={() => {
          props.edits.setProperty(
            el.id,
            current.set.trim(),
            current.name.trim(),
            convertFor(current.type, current.value),
            valueTypeOf(current.type),
          );
          setForm({ ...EMPTY_ADD_FORM, set: current.set });
        }}
      >
        {t('properties.add')}
      </button>
    </div>
  );
}

function MaterialTab(props: {
  element: SelectedElement;
  editMode: boolean;
  collapsed: Set<string>;
  toggle: (id: string) => void;
  edits: EditStore;
}) {
  const m = props.element.material;
  const assign = props.editMode ? (
    <AssignMaterial id={props.element.id} modelId={props.element.modelId} edits={props.edits} />
  ) : null;
  if (m.kind === 'none')
    return (
      <>
        <p class="prop-note">{t('properties.noMaterial')}</p>
        {assign}
      </>
    );
  return (
    <Section
      id="material"
      title={m.setName || t('properties.tabMaterial')}
      collapsed={props.collapsed}
      toggle={props.toggle}
    >
      {m.rows.map((row, i) => (
        <PropRow key={i} label={labelOf(row)} value={row.value} />
      ))}
      {m.kind === 'reassigned' ? <p class="prop-note">{t('properties.reassigned')}</p> : null}
      {props.editMode ? <p class="prop-note">{t('properties.materialsShared')}</p> : null}
      {assign}
    </Section>
  );
}

const DOC_FIELDS = [
  ['identification', 'properties.docIdentification'],
  ['name', 'properties.docName'],
  ['description', 'properties.docDescription'],
  ['location', 'properties.docLocation'],
  ['purpose', 'properties.docPurpose'],
  ['intendedUse', 'properties.docIntendedUse'],
  ['revision', 'properties.docRevision'],
] as const;

const APPROVAL_FIELDS = [
  ['identifier', 'properties.apIdentifier'],
  ['name', 'properties.apName'],
  ['description', 'properties.apDescription'],
  ['status', 'properties.apStatus'],
  ['level', 'properties.apLevel'],
  ['qualifier', 'properties.apQualifier'],
  ['time', 'properties.apTime'],
] as const;

function AssociationsTab(props: {
  element: SelectedElement;
  modelPath: string;
  edits: EditStore;
  editMode: boolean;
}) {
  const { element: el } = props;
  return (
    <div class="prop-associations">
      {el.documents.length > 0 ? (
        <div class="prop-group-title">{t('properties.documents')}</div>
      ) : null}
      {el.documents.map((d) => (
        <div
          class="prop-card"
          key={`d${d.relationshipId}:${d.documentId}`}
          data-document={d.documentId}
        >
          <div class="prop-card-title">
            {capText(d.name || d.identification || d.location)}
            {d.viaType ? <span class="prop-badge">{t('properties.viaType')}</span> : null}
          </div>
          {DOC_FIELDS.map(([field, key]) =>
            d[field] ? (
              <div class="prop-row" key={field} title={t(`${key}Tip`)}>
                <span class="prop-key">{t(key)}</span>
                <span class="prop-value">
                  {field === 'location' ? (
                    <DocumentLocation location={d.location} modelPath={props.modelPath} />
                  ) : (
                    d[field]
                  )}
                </span>
                <CopyButton text={d[field]} />
              </div>
            ) : null,
          )}
          {props.editMode && !d.viaType ? (
            <div class="prop-card-actions">
              <button
                type="button"
                data-action="promote-document"
                onClick={() => props.edits.promoteDocument(el.id, d.relationshipId, { ...d })}
              >
                {t('properties.promoteDocument')}
              </button>
              <button
                type="button"
                data-action="remove-document"
                onClick={() => props.edits.removeExistingDocument(el.id, d.relationshipId)}
              >
                {t('properties.removeDocument')}
              </button>
            </div>
          ) : null}
        </div>
      ))}
      <AddedLinks
        id={el.id}
        kind="document"
        links={props.edits.addedDocuments(el.id) as Record<string, string>[]}
        fields={DOC_FIELDS}
        editMode={props.editMode}
        edits={props.edits}
      />
      {el.approvals.length > 0 ? (
        <div class="prop-group-title">{t('properties.approvals')}</div>
      ) : null}
      {el.approvals.map((a) => (
        <div class="prop-card" key={`a${a.relationshipId}:${a.approvalId}`}>
          <div class="prop-card-title">
            {capText(a.name || a.identifier || t('properties.approval'))}
            {a.viaType ? <span class="prop-badge">{t('properties.viaType')}</span> : null}
          </div>
          {APPROVAL_FIELDS.map(([field, key]) =>
            a[field] ? (
              <PropRow key={field} label={t(key)} value={a[field]} tip={t(`${key}Tip`)} />
            ) : null,
          )}
          {props.editMode && !a.viaType ? (
            <div class="prop-card-actions">
              <button
                type="button"
                data-action="promote-approval"
                onClick={() =>
                  props.edits.promoteApproval(el.id, a.relationshipId, {
                    ...a,
                    name: a.name || a.identifier || t('properties.approval'),
                  })
                }
              >
                {t('properties.promoteDocument')}
              </button>
              <button
                type="button"
                data-action="remove-approval"
                onClick={() => props.edits.removeExistingApproval(el.id, a.relationshipId)}
              >
                {t('properties.removeApproval')}
              </button>
            </div>
          ) : null}
        </div>
      ))}
      <AddedLinks
        id={el.id}
        kind="approval"
        links={props.edits.addedApprovals(el.id) as Record<string, string>[]}
        fields={APPROVAL_FIELDS}
        editMode={props.editMode}
        edits={props.edits}
      />
    </div>
  );
}

/** Document links and approvals an edit added: their fields, edited in place in edit mode. */
function AddedLinks(props: {
  id: number;
  kind: 'document' | 'approval';
  links: Record<string, string>[];
  fields: readonly (readonly [string, string])[];
  editMode: boolean;
  edits: EditStore;
}) {
  const { edits, id } = props;
  return (
    <>
      {props.links.map((link) => (
        <div class="prop-card prop-added" key={link.key} data-added={link.key}>
          <div class="prop-card-title">
            {capText(link.name || link.identification || link.identifier || link.location || '')}
            <span class="prop-badge">{t('properties.appliesOnExport')}</span>
          </div>
          {props.fields.map(([field, key]) =>
            props.editMode ? (
              <PropRow key={field} label={t(key)} value={link[field] ?? ''}>
                <input
                  class="prop-input"
                  data-field={`${props.kind} ${field}`}
                  defaultValue={link[field] ?? ''}
                  onChange={(e) => {
                    const value = (e.currentTarget as HTMLInputElement).value;
                    if (props.kind === 'document')
                      edits.updateDocumentLink(id, link.key!, { [field]: value });
                    else edits.updateApproval(id, link.key!, { [field]: value });
                  }}
                />
              </PropRow>
            ) : link[field] ? (
              <PropRow key={field} label={t(key)} value={link[field]!} />
            ) : null,
          )}
          {props.editMode ? (
            <button
              type="button"
              data-action={`remove-added-${props.kind}`}
              onClick={() =>
                props.kind === 'document'
                  ? edits.removeDocumentLink(id, link.key!)
                  : edits.removeApproval(id, link.key!)
              }
            >
              {t(
                props.kind === 'document'
                  ? 'properties.removeDocument'
                  : 'properties.removeApproval',
              )}
            </button>
          ) : null}
        </div>
      ))}
    </>
  );
}

function ClassificationsTab(props: { element: SelectedElement }) {
  return (
    <div class="prop-classifications">
      {props.element.classifications.map((c, i) => (
        <div class="prop-card" key={i}>
          {c.system ? <PropRow label={t('properties.clSystem')} value={c.system} /> : null}
          {c.identification ? (
            <PropRow label={t('properties.clIdentification')} value={c.identification} />
          ) : null}
          {c.name ? <PropRow label={t('properties.clName')} value={c.name} /> : null}
          {c.description ? (
            <PropRow label={t('properties.clDescription')} value={c.description} />
          ) : null}
          {c.location ? <PropRow label={t('properties.clLocation')} value={c.location} /> : null}
          {c.path.length > 1 ? (
            <PropRow label={t('properties.clPath')} value={c.path.join(' › ')} />
          ) : null}
        </div>
      ))}
    </div>
  );
}
