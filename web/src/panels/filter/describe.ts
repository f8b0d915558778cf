// A rule in words, as the explanation dialog and the saved-filter list show it.

import type { FilterRule } from '../../data/filter/rules';
import { t } from '../../translations';

const quoted = (text: string) => `“${text}”`;

export function kindLabel(kind: string): string {
  return t(`filter.kinds.${kind}`);
}

export function opLabel(op: string): string {
  return t(`filter.ops.${op}`);
}

export function describeRule(rule: FilterRule): string {
  const head = kindLabel(rule.kind);
  switch (rule.kind) {
    case 'group':
      return `${head} (${rule.combinator}, ${rule.rules.length})`;
    case 'ifcType':
    case 'predefinedType':
    case 'storey':
      return `${head} ${opLabel(rule.op)} ${rule.values.map(quoted).join(', ')}`;
    case 'name':
    case 'description':
    case 'tag':
    case 'material':
    case 'classification': {
      const system =
        rule.kind === 'classification' && rule.system ? ` (${quoted(rule.system)})` : '';
      const regex = 'regex' in rule && rule.regex ? ` [${t('filter.regex')}]` : '';
      const value = rule.op === 'isSet' || rule.op === 'isNotSet' ? '' : ` ${quoted(rule.value)}`;
      return `${head}${system} ${opLabel(rule.op)}${value}${regex}`;
    }
    case 'property': {
      const where = [rule.setName, rule.propertyName].filter((s) => s).join('.');
      const value =
        rule.op === 'isSet' || rule.op === 'isNotSet' ? '' : ` ${quoted(String(rule.value))}`;
      const regex = rule.regex ? ` [${t('filter.regex')}]` : '';
      return `${head} ${where} ${opLabel(rule.op)}${value}${regex}`;
    }
    case 'quantity': {
      const where = [rule.setName, rule.quantityName].filter((s) => s).join('.');
      return `${head} ${where} ${opLabel(rule.op)} ${rule.value}`;
    }
    case 'elevation':
    case 'triangles':
      return `${head} ${opLabel(rule.op)} ${rule.value}`;
    case 'dimension':
      return `${head} ${t(`filter.measures.${rule.measure}`)} ${opLabel(rule.op)} ${rule.value}`;
    case 'worldCoord':
      return `${head} ${t(`filter.axes.${rule.axis}`)} ${opLabel(rule.op)} ${rule.value}`;
    case 'ids':
      return `${head} ${t(`filter.statuses.${rule.status}`)}${rule.specId ? ` (${rule.specId})` : ''}`;
  }
}
