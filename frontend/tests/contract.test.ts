// The page's side of the page API contract (app/backend/bridge/page_api.json, which the
// back end's published table is tested against too): the PageApi and PageEvents types
// and the stand-in's methods must say what the contract says.
import { readFileSync } from 'node:fs';
import ts from 'typescript';
import { expect, test } from 'vitest';

interface ContractParam { name: string; default?: unknown }
interface Contract {
  methods: { name: string; params: ContractParam[] }[];
  events: { name: string; fields: string[] }[];
}

const contract: Contract = JSON.parse(
  readFileSync(new URL('../../app/backend/bridge/page_api.json', import.meta.url), 'utf8'),
);

function sourceOf(path: string): ts.SourceFile {
  const file = new URL(path, import.meta.url);
  return ts.createSourceFile(file.pathname, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
}

function nameText(name: ts.PropertyName): string {
  return ts.isIdentifier(name) || ts.isStringLiteral(name) ? name.text : name.getText();
}

function findNode<T extends ts.Node>(root: ts.Node, test: (node: ts.Node) => node is T): T {
  let found: T | undefined;
  const visit = (node: ts.Node) => {
    if (!found && test(node)) found = node;
    else ts.forEachChild(node, visit);
  };
  visit(root);
  if (!found) throw new Error('declaration not found');
  return found;
}

const types = sourceOf('../src/api/types.ts');
const interfaceNamed = (name: string) =>
  findNode(types, (n): n is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(n) && n.name.text === name);

// "name(param, param?)" for one method: the shape both sides are compared in.
const signature = (name: string, params: { name: string; optional: boolean }[]) =>
  `${name}(${params.map((p) => p.name + (p.optional ? '?' : '')).join(', ')})`;

const contractSignatures = contract.methods.map((m) =>
  signature(m.name, m.params.map((p) => ({ name: p.name, optional: 'default' in p }))),
);

test('PageApi declares exactly the contract methods, parameters in order, defaults as optional', () => {
  const declared = interfaceNamed('PageApi')
    .members.filter(ts.isMethodSignature)
    .map((m) =>
      signature(
        nameText(m.name),
        m.parameters.map((p) => ({ name: p.name.getText(), optional: Boolean(p.questionToken) })),
      ),
    );
  expect(declared.sort()).toEqual([...contractSignatures].sort());
});

test('the contract names each method once, in name order', () => {
  // Sorted, so that a method added on the back end's side and one added on the page's land in one
  // obvious place, and a second entry for the same name shows up next to the first.
  const names = contract.methods.map((m) => m.name);
  expect(names.length).toBeGreaterThan(0);
  expect(names).toEqual([...new Set(names)].sort());
});

test('PageEvents declares exactly the contract events with their detail members', () => {
  const declared = Object.fromEntries(
    interfaceNamed('PageEvents')
      .members.filter(ts.isPropertySignature)
      .map((p) => {
        const detail = p.type && ts.isTypeLiteralNode(p.type) ? p.type.members.filter(ts.isPropertySignature) : [];
        return [nameText(p.name), detail.map((member) => nameText(member.name))];
      }),
  );
  expect(declared).toEqual(Object.fromEntries(contract.events.map((e) => [e.name, e.fields])));
});

test('the stand-in answers every contract method, with the contract defaults', () => {
  const standIn = sourceOf('../src/dev/standin.ts');
  const impl = findNode(
    standIn,
    (n): n is ts.VariableDeclaration => ts.isVariableDeclaration(n) && n.name.getText() === 'impl',
  );
  const literal = impl.initializer;
  if (!literal || !ts.isObjectLiteralExpression(literal)) throw new Error('the stand-in has no method table');
  const implemented = literal.properties.filter(ts.isMethodDeclaration).map((m) => ({
    name: nameText(m.name),
    params: m.parameters.map((p) => p.initializer?.getText() ?? null),
  }));
  expect(implemented.map((m) => m.name).sort()).toEqual(contract.methods.map((m) => m.name).sort());
  for (const method of contract.methods) {
    const own = implemented.find((m) => m.name === method.name)!;
    const defaults = method.params.map((p) => ('default' in p ? JSON.stringify(p.default).replace(/"/g, "'") : null));
    expect(`${method.name}: ${JSON.stringify(own.params)}`).toBe(`${method.name}: ${JSON.stringify(defaults)}`);
  }
});
