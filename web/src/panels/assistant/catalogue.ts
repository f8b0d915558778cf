// The tools an outside program or an AI assistant may call, in one list: name, what it answers
// (written for an assistant), and the schema of its arguments with upper-case type names.

import type { Json } from './schema';

export interface ToolDefinition {
  name: string;
  description: string;
  parameters: Json;
}

type Props = { [key: string]: Json };

const str = (description: string, extra: Props = {}): Json => ({
  type: 'STRING',
  description,
  ...extra,
});
const int = (description: string): Json => ({ type: 'INTEGER', description });
const num = (description: string): Json => ({ type: 'NUMBER', description });
const bool = (description: string): Json => ({ type: 'BOOLEAN', description });
const oneOf = (description: string, values: string[]): Json => str(description, { enum: values });
const arrayOf = (description: string, items: Json): Json => ({ type: 'ARRAY', description, items });

function object(properties: Props = {}, required: string[] = []): Json {
  const schema: Props = { type: 'OBJECT', properties };
  if (required.length > 0) schema.required = required;
  return schema;
}

const SELECTOR: Props = {
  type: str('IFC class name, e.g. IfcWall, IfcDoor, IfcColumn'),
  name: str('Substring to match against the element Name'),
  storey: str('Building storey / level name the elements belong to'),
};

const TARGETS: Props = {
  id: int('Element id (from find_elements)'),
  ids: arrayOf('Several element ids', { type: 'INTEGER' }),
  ...SELECTOR,
};

export const RULE_DEPTH = 6;

const RULE_FIELDS: Props = {
  kind: oneOf('What the rule tests', [
    'ifcType',
    'name',
    'storey',
    'property',
    'quantity',
    'material',
    'classification',
    'attribute',
    'spatial',
    'gridAxis',
    'idsStatus',
    'model',
  ]),
  op: oneOf('How the value is compared', [
    'in',
    'notIn',
    'equals',
    'notEquals',
    'contains',
    'notContains',
    'startsWith',
    'regex',
    'exists',
    'notExists',
    'gt',
    'gte',
    'lt',
    'lte',
    'between',
  ]),
  value: str('The value compared against (numbers as text)'),
  regex: bool('Treat value as a regular expression'),
  values: arrayOf('Values for in / notIn / between', { type: 'STRING' }),
  setName: str('Property or quantity set name'),
  propertyName: str('Property name'),
  quantityName: str('Quantity name'),
  measure: str('Quantity measure: length, area, volume, count, weight'),
  axis: str('Grid axis tag'),
  status: oneOf('IDS result', ['pass', 'fail']),
  specId: str('IDS specification id'),
};

/** A rule, with rule groups nested below it down to the deepest level. */
export function ruleSchema(level = 1): Json {
  const properties: Props = { ...RULE_FIELDS };
  if (level < RULE_DEPTH) {
    properties.combinator = oneOf('How the nested rules combine', ['AND', 'OR']);
    properties.rules = arrayOf('Nested rules', ruleSchema(level + 1));
  }
  return object(properties);
}

const RULES = arrayOf('Filter rules (see the description)', ruleSchema());
const COMBINATOR = oneOf('How the rules combine (default AND)', ['AND', 'OR']);
const ACTION = oneOf('What to do with the matches (default find)', [
  'find',
  'select',
  'isolate',
  'hide',
]);

function tool(name: string, description: string, parameters: Json = object()): ToolDefinition {
  return { name, description, parameters };
}

export const TOOL_CATALOGUE: readonly ToolDefinition[] = [
  tool(
    'get_model_summary',
    'Call this first: the open models with their schema and length unit, the storeys and the most frequent IFC types.',
  ),
  tool(
    'open_ifc_url',
    'Open an IFC model from a web address (web viewer only).',
    object(
      {
        url: str('http(s) address of the file'),
        add: bool('Add to the open models'),
        fileName: str('Name to show'),
      },
      ['url'],
    ),
  ),
  tool(
    'find_elements',
    'Count the elements matching a type, name or storey and list the first 30.',
    object(SELECTOR),
  ),
  tool(
    'get_element_info',
    "One element's type, name, GlobalId, storey, properties and quantities. For its relations use get_relations.",
    object({ id: int('Element id') }, ['id']),
  ),
  tool('get_selection', 'The elements the user has selected (first 50).'),
  tool(
    'get_spatial_tree',
    'The project, site, building, storey and space tree, optionally with elements.',
    object({
      maxDepth: int('Levels below the project (unlimited when absent)'),
      includeElements: bool('List element ids per node'),
    }),
  ),
  tool(
    'mep_connections',
    'What a distribution element is connected to through its ports, downstream and upstream.',
    object({ id: int('Element id') }, ['id']),
  ),
  tool('mep_open_ends', 'Distribution elements with ports that have no partner.'),
  tool(
    'get_relations',
    'Where an element sits and what it is related to: container, aggregation, type, materials, classifications, groups, openings, connections.',
    object({ id: int('Element id') }, ['id']),
  ),
  tool('list_materials', 'The materials of the models, most used first.'),
  tool(
    'get_ifc_schema',
    'The IFC schema definition of a class or a standard property set. Works without a model.',
    object({
      entityType: str('IFC class, e.g. IfcWall'),
      propertySet: str('Property set, e.g. Pset_WallCommon'),
      schema: oneOf('Schema', ['IFC2X3', 'IFC4', 'IFC4X3']),
    }),
  ),
  tool(
    'compute_quantities',
    'Compute base quantities (length, area, volume) of the matched elements from their geometry; write stores them.',
    object({
      ...SELECTOR,
      write: bool('Store them as quantities'),
      overwrite: bool('Replace existing quantities'),
    }),
  ),
  tool(
    'validate_schema',
    'Check the model against the IFC schema rules (not IDS; for IDS use validate_ids).',
    object({ type: str('Exact IFC class to check') }),
  ),
  tool('hide_elements', 'Hide the matched elements and their parts.', object(SELECTOR)),
  tool('show_elements', 'Show the matched elements again.', object(SELECTOR)),
  tool('show_all', 'Show every hidden element.'),
  tool('hide_selection', 'Hide the selected elements.'),
  tool('isolate_selection', 'Show only the selected elements.'),
  tool('isolate_elements', 'Show only the matched elements.', object(SELECTOR)),
  tool('clear_isolation', 'End every isolation.'),
  tool('select_elements', 'Select the matched elements.', object(SELECTOR)),
  tool(
    'measure_distance',
    'The distance between two elements.',
    object({ idA: int('First element id'), idB: int('Second element id') }, ['idA', 'idB']),
  ),
  tool(
    'set_section',
    'Cut the model with a section plane: through a storey at a height above its floor, or along an axis at a position.',
    object({
      storey: str('Storey name'),
      heightAbove: num('Metres above the storey floor (1.2)'),
      axis: oneOf('Plane axis', ['down', 'front', 'side']),
      position: num('Position 0-100 %'),
      flipped: bool('Flip the kept side'),
    }),
  ),
  tool('clear_section', 'Remove the section plane.'),
  tool(
    'colorize_by',
    'Colour every element by a value: its type, name, storey, a property or its material.',
    object(
      {
        sourceKind: oneOf('What the colours follow', [
          'ifcType',
          'name',
          'storey',
          'property',
          'material',
        ]),
        propertyName: str('Property name'),
        psetName: str('Property set name'),
      },
      ['sourceKind'],
    ),
  ),
  tool(
    'color_elements',
    'Paint elements one colour: the rules when given, else the selector, else everything. Later calls win on overlap.',
    object(
      {
        color: str('A colour name, #hex or r,g,b'),
        ...SELECTOR,
        rules: RULES,
        combinator: COMBINATOR,
      },
      ['color'],
    ),
  ),
  tool('clear_colors', 'Remove all custom colouring.'),
  tool('reset_view', 'Show all, clear isolation and colouring, remove the section.'),
  tool(
    'build_schedule',
    'A table of elements with chosen columns, shown in the Tables panel. For one total use aggregate_elements.',
    object(
      {
        columns: arrayOf('Attributes by name, or {set, name} for properties and quantities', {
          type: 'OBJECT',
        }),
        types: arrayOf('IFC classes', { type: 'STRING' }),
        scope: oneOf('Which elements', ['model', 'filter']),
        groupBy: str('Column to group by'),
      },
      ['columns'],
    ),
  ),
  tool(
    'run_clash',
    'Run clash detection in the Clash panel.',
    object({ mode: oneOf('What to look for', ['matrix', 'duplicates']) }),
  ),
  tool(
    'validate_ids',
    'Validate the model against the loaded IDS (for the schema itself use validate_schema).',
  ),
  tool('screenshot', 'A picture of exactly what is on screen now.'),
  tool(
    'save_view',
    'Save the current view as a BCF view in the Views panel.',
    object({ title: str('Title'), note: str('Note') }),
  ),
  tool(
    'compare_models',
    'Compare two open models and list what was added, deleted or modified.',
    object({
      base: str('Base model name'),
      head: str('Head model name'),
      scope: oneOf('What to compare', ['data', 'geometry', 'both']),
    }),
  ),
  tool('xray_elements', 'Show the matched elements see-through.', object(SELECTOR)),
  tool('clear_xray', 'End the see-through display.'),
  tool(
    'undo_edit',
    'Undo (or redo) the last edits. Use this rather than writing old values back.',
    object({ steps: num('How many edits (1)'), redo: bool('Redo instead') }),
  ),
  tool('fit_view', 'Fit the camera to the model or the selection.'),
  tool(
    'set_camera_preset',
    'Look from one side.',
    object({ view: oneOf('The side', ['top', 'bottom', 'front', 'back', 'left', 'right']) }, [
      'view',
    ]),
  ),
  tool(
    'filter_elements',
    [
      'Find elements with filter rules and act on them (action find, select, isolate or hide). Rule kinds, with their fields and operators (op):',
      '- ifcType, predefinedType, storey: values (list of names), op in | notIn.',
      '- name, description, tag, material: value, op eq | ne | contains | notContains | startsWith | notStartsWith, regex (true to read value as a pattern).',
      '- property: setName (optional), propertyName, value, op eq | ne | gt | gte | lt | lte | contains | notContains | isSet | isNotSet.',
      '- quantity: setName (optional), quantityName, value (number, SI units), op eq | ne | gt | gte | lt | lte.',
      '- classification: system (optional), value, op eq | ne | contains | notContains | isSet | isNotSet.',
      '- elevation (metres), triangles (count): value, op eq | ne | gt | gte | lt | lte.',
      '- dimension: measure length | width | height | largest, value (metres), op as for elevation.',
      '- worldCoord: axis E | N | Z, value (metres), op as for elevation.',
      '- ids: status passed | failed | notChecked, specId (optional).',
      '- group: combinator AND | OR, rules (nested rules).',
      'combinator joins the top-level rules (AND unless "OR"). When nothing matches, the reply has count 0 and "perRule": each of the first 6 rules judged alone with "matched" (how many it matches on its own); a rule with matched 0 lists what exists instead (existingTypes, existingStoreys, existingMaterials, or likelyMeant and similarKeys for a property or quantity). Fix the rule with matched 0; when every rule matches something, the combination is too strict: drop or relax one, or use OR.',
    ].join('\n'),
    object({ rules: RULES, combinator: COMBINATOR, action: ACTION }, ['rules']),
  ),
  tool(
    'aggregate_elements',
    'Count or sum a numeric value over elements, grouped. For a table of elements use build_schedule.',
    object({
      groupBy: oneOf('Grouping', ['none', 'ifcType', 'storey', 'material', 'property']),
      groupProperty: str('Property to group by'),
      groupPset: str('Its set'),
      value: str('Quantity or property to sum'),
      valueSet: str('Its set'),
      rules: RULES,
      combinator: COMBINATOR,
    }),
  ),
  tool(
    'find_by_grid_axis',
    'Elements on a grid axis.',
    object(
      { axis: str('Grid axis tag, e.g. "3"'), tolerance: num('Metres (0.5)'), action: ACTION },
      ['axis'],
    ),
  ),
  tool(
    'set_property',
    'Set a property value on elements (one undo step).',
    object(
      {
        ...TARGETS,
        setName: str('Property set'),
        propertyName: str('Property'),
        value: str('New value'),
      },
      ['setName', 'propertyName', 'value'],
    ),
  ),
  tool(
    'set_attribute',
    'Set a root attribute such as Name or Description (one undo step).',
    object({ ...TARGETS, attribute: str('Attribute name'), value: str('New value') }, [
      'attribute',
      'value',
    ]),
  ),
  tool(
    'retype_element',
    'Change the IFC class of elements (one undo step).',
    object({ ...TARGETS, newType: str('New IFC class'), predefinedType: str('Predefined type') }, [
      'newType',
    ]),
  ),
  tool(
    'delete_element',
    'Delete elements by explicit ids only (one undo step).',
    object({ id: int('Element id'), ids: arrayOf('Element ids', { type: 'INTEGER' }) }),
  ),
  tool(
    'create_ids',
    'Author an IDS document from specifications and open it in the IDS panel.',
    object(
      {
        title: str('Title'),
        author: str('Author'),
        description: str('Description'),
        validate: bool('Validate at once'),
        specifications: arrayOf('Specifications', { type: 'OBJECT' }),
      },
      ['title', 'specifications'],
    ),
  ),
  tool(
    'export_model',
    'Export the open models merged into one file.',
    object({
      format: oneOf('File format', ['ifc', 'glb', 'usda']),
      fileName: str('File name'),
      visibleOnly: bool('Only what is visible'),
      applyMutations: bool('Include edits'),
      targetSchema: oneOf('Target schema', ['IFC2X3', 'IFC4', 'IFC4X3', 'IFC5']),
    }),
  ),
];

export type ToolName = (typeof TOOL_CATALOGUE)[number]['name'];
