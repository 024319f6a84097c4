"""The mutation operators over one translation unit's syntax tree (libclang's cursors).

Every site is a node of the tree; the text it changes is found from the node's own extent and
tokens. A node that comes out of a macro expansion is left alone: its text is not where the
tree says it is."""

from .libclang import cindex
from .model import Mutant

Op, K = cindex.BinaryOperator, cindex.CursorKind
TokenKind, TypeKind = cindex.TokenKind, cindex.TypeKind

FUNCTIONS = {K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR, K.FUNCTION_TEMPLATE,
             K.CONVERSION_FUNCTION}
# Outside a function, the declaration a constant or an initializer belongs to names its scope.
TABLES = {K.VAR_DECL, K.FIELD_DECL, K.ENUM_DECL}

SPELLING = {Op.LT: "<", Op.LE: "<=", Op.GT: ">", Op.GE: ">=", Op.EQ: "==", Op.NE: "!=",
            Op.Add: "+", Op.Sub: "-", Op.Mul: "*", Op.Div: "/", Op.Rem: "%",
            Op.AddAssign: "+=", Op.SubAssign: "-=", Op.MulAssign: "*=", Op.DivAssign: "/=",
            Op.RemAssign: "%=", Op.LAnd: "&&", Op.LOr: "||"}
# operator -> [(mutation operator, replacement)]
REPLACEMENTS = {
    "<": [("relation", ">="), ("boundary", "<=")],
    "<=": [("relation", ">"), ("boundary", "<")],
    ">": [("relation", "<="), ("boundary", ">=")],
    ">=": [("relation", "<"), ("boundary", ">")],
    "==": [("relation", "!=")],
    "!=": [("relation", "==")],
    "+": [("arithmetic", "-")], "-": [("arithmetic", "+")],
    "*": [("arithmetic", "/")], "/": [("arithmetic", "*")], "%": [("arithmetic", "/")],
    "+=": [("arithmetic", "-=")], "-=": [("arithmetic", "+=")],
    "*=": [("arithmetic", "/=")], "/=": [("arithmetic", "*=")], "%=": [("arithmetic", "/=")],
    "&&": [("logical", "||")], "||": [("logical", "&&")],
}
# Comparisons of class types (durations, error codes, paths) are calls of operator functions.
OVERLOADED = {"operator" + s for s in ("<", "<=", ">", ">=", "==", "!=")}


class Source:
    """A product file's bytes, and its lines for turning offsets into positions."""

    def __init__(self, rel, data):
        self.rel = rel
        self.data = data
        self.starts = [0] + [i + 1 for i, b in enumerate(data) if b == 0x0A]
        self.macros = []  # (start, end) of every macro expansion in the file

    def text(self, start, end):
        return self.data[start:end].decode("utf-8")

    def position(self, offset):
        lo, hi = 0, len(self.starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if self.starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1, offset - self.starts[lo] + 1

    def in_macro(self, start, end):
        return any(s < end and start < e for s, e in self.macros)

    def after_blanks(self, offset):
        """The offset of the first byte at or after `offset` that is no blank or comment."""
        data = self.data
        while offset < len(data):
            if data[offset:offset + 1].isspace():
                offset += 1
            elif data.startswith(b"//", offset):
                offset = data.find(b"\n", offset)
                offset = len(data) if offset < 0 else offset
            elif data.startswith(b"/*", offset):
                offset = data.find(b"*/", offset) + 2
            else:
                break
        return offset


def span(c):
    return c.extent.start.offset, c.extent.end.offset


def children(c):
    return list(c.get_children())


def qualified_name(c):
    parts = []
    while c is not None and c.kind != K.TRANSLATION_UNIT:
        # Anonymous namespaces and unnamed types carry no stable name.
        if c.spelling and not c.spelling.startswith("("):
            parts.append(c.spelling)
        c = c.semantic_parent
    return "::".join(reversed(parts))


def is_expected(type_):
    return type_.get_canonical().spelling.startswith("std::expected<")


def unwrapped(c):
    """The expression under implicit conversions and cleanups, which share its extent."""
    while c.kind == K.UNEXPOSED_EXPR:
        inner = children(c)
        if len(inner) != 1:
            break
        c = inner[0]
    return c


def paren_parts(c):
    """The offsets of the '(' after a statement's keyword, of its ')' and of the ';' that
    separate its parts; None for `if constexpr` and `if consteval`."""
    depth, opening, semicolons = 0, None, []
    for t in c.get_tokens():
        s = t.spelling
        if opening is None:
            if s in ("constexpr", "consteval"):
                return None
            if s == "(":
                opening, depth = t.extent.start.offset, 1
            continue
        if s in ("(", "[", "{"):
            depth += 1
        elif s in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                return opening, t.extent.start.offset, semicolons
        elif s == ";" and depth == 1:
            semicolons.append(t.extent.start.offset)
    return None


def child_within(c, start, end):
    return next((k for k in children(c) if start <= k.extent.start.offset
                 and k.extent.end.offset <= end), None)


class Walker:
    """Collects the mutants of every product file a translation unit reaches."""

    def __init__(self, sources):
        self.sources = sources  # absolute path -> Source
        self.found = []  # (Mutant, function USR, function display name)
        self.function = None  # the function whose name the mutants take
        self.result = None  # the type that a return statement here returns, when known

    def source_of(self, c):
        f = c.extent.start.file
        if f is None or c.extent.end.file is None or f.name != c.extent.end.file.name:
            return None
        return self.sources.get(f.name)

    def walk(self, tu):
        for c in tu.cursor.get_children():
            if c.kind == K.MACRO_INSTANTIATION and (src := self.source_of(c)):
                src.macros.append(span(c))
        self.visit(tu.cursor, "")
        return self.found

    def visit(self, cursor, scope):
        for c in cursor.get_children():
            src = self.source_of(c)
            if src is None or c.kind in (K.STATIC_ASSERT, K.MACRO_INSTANTIATION):
                continue
            outer, inner_scope = (self.function, self.result), scope
            if c.kind in FUNCTIONS and c.is_definition():
                self.function, self.result, inner_scope = c, c.result_type, qualified_name(c)
            elif c.kind == K.LAMBDA_EXPR:
                self.result = None  # its returns are its own, of a type not written
            elif c.kind in TABLES and self.function is None:
                inner_scope = qualified_name(c)
            self.examine(c, src, inner_scope)
            self.visit(c, inner_scope)
            self.function, self.result = outer

    def add(self, src, scope, op, start, end, replacement, before=None, after=None,
            lines=None, probe=None, entry=False):
        if src.in_macro(start, end):
            return
        line, column = src.position(start)
        last = src.position(max(start, end - 1))[0]
        original = src.text(start, end)
        m = Mutant(op, src.rel, scope, original if before is None else before,
                   replacement if after is None else after, start, end, original, replacement,
                   line, column, lines or (line, last), probe or (line, last), entry)
        f = self.function
        self.found.append((m, f.get_usr() if f else "", f.displayname if f else ""))

    def examine(self, c, src, scope):
        kind = c.kind
        if kind in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR):
            self.binary(c, src, scope)
        elif kind == K.CALL_EXPR and c.spelling in OVERLOADED:
            self.overloaded(c, src, scope)
        elif kind == K.INTEGER_LITERAL:
            self.integer(c, src, scope)
        elif kind == K.CXX_BOOL_LITERAL_EXPR:
            text = src.text(*span(c))
            if text in ("true", "false"):
                self.add(src, scope, "boolean", *span(c), "false" if text == "true" else "true")
        elif kind in (K.IF_STMT, K.WHILE_STMT, K.FOR_STMT, K.DO_STMT, K.CONDITIONAL_OPERATOR):
            self.condition(c, src, scope)
        if kind in (K.COMPOUND_STMT, K.IF_STMT, K.WHILE_STMT, K.FOR_STMT, K.DO_STMT,
                    K.CXX_FOR_RANGE_STMT, K.CASE_STMT, K.DEFAULT_STMT):
            self.call_statements(c, src, scope)
        if kind in FUNCTIONS and c.is_definition():
            self.early_return(c, src, scope)

    # ---- operators of expressions ----------------------------------------------------------

    def replace_operator(self, c, src, scope, start, end):
        spelled = src.text(start, end)
        whole_start, whole_end = span(c)
        whole = src.text(whole_start, whole_end)
        for op, replacement in REPLACEMENTS.get(spelled, ()):
            cut = start - whole_start
            after = whole[:cut] + replacement + whole[cut + len(spelled):]
            self.add(src, scope, op, start, end, replacement, whole, after,
                     probe=(src.position(start)[0],) * 2)

    def binary(self, c, src, scope):
        spelled = SPELLING.get(c.binary_operator)
        operands = children(c)
        if spelled is None or len(operands) != 2:
            return
        if spelled == "-" and all(o.type.get_canonical().kind == TypeKind.POINTER
                                  for o in operands):
            return  # the difference of two pointers has no sum
        lhs_end = operands[0].extent.end.offset
        token = next((t for t in c.get_tokens() if t.extent.start.offset >= lhs_end), None)
        if token is not None and token.spelling == spelled:
            self.replace_operator(c, src, scope, *span(token))

    def overloaded(self, c, src, scope):
        operands = children(c)
        if len(operands) != 3:
            return
        callee = operands[1]  # an infix call: left operand, operator, right operand
        if src.text(*span(callee)) == c.spelling[len("operator"):]:
            self.replace_operator(c, src, scope, *span(callee))

    def integer(self, c, src, scope):
        tokens = list(c.get_tokens())
        if len(tokens) != 1 or tokens[0].kind != TokenKind.LITERAL:
            return
        start, end = span(c)
        text = src.text(start, end)
        if text != tokens[0].spelling:
            return
        for value in integer_neighbours(text):
            self.add(src, scope, "constant", start, end, value)

    # ---- operators of statements -----------------------------------------------------------

    def condition(self, c, src, scope):
        if c.kind == K.CONDITIONAL_OPERATOR:
            cond = children(c)[0]
        elif c.kind == K.DO_STMT:
            cond = children(c)[-1]
        else:
            parts = paren_parts(c)
            if parts is None:
                return
            opening, closing, semicolons = parts
            if c.kind == K.FOR_STMT:
                if len(semicolons) != 2:
                    return
                region = (semicolons[0] + 1, semicolons[1])
            else:
                region = ((semicolons[-1] if semicolons else opening) + 1, closing)
            cond = child_within(c, *region)
        if cond is None or cond.kind in (K.VAR_DECL, K.DECL_STMT):
            return
        start, end = span(cond)
        text = src.text(start, end)
        self.add(src, scope, "negation", start, end, f"!({text})")
        if c.kind == K.IF_STMT and self.returns_error(c, cond):
            self.add(src, scope, "error-check", start, end, "false")

    def returns_error(self, if_stmt, cond):
        """An if without else whose branch ends by returning an error of the function."""
        if self.result is None or not is_expected(self.result):
            return False
        rest = [k for k in children(if_stmt) if k.extent.start.offset >= cond.extent.end.offset]
        if len(rest) != 1:
            return False
        branch = rest[0]
        if branch.kind == K.COMPOUND_STMT:
            branch = (children(branch) or [None])[-1]
        if branch is None or branch.kind != K.RETURN_STMT or not children(branch):
            return False
        value = unwrapped(children(branch)[0])
        if any(t.spelling == "unexpected" for t in value.get_tokens()):
            return True
        # A status passed on: the variable that the condition tested.
        return (value.kind == K.DECL_REF_EXPR and is_expected(value.type)
                and any(t.spelling == value.spelling for t in cond.get_tokens()))

    def call_statements(self, c, src, scope):
        inner = children(c)
        if c.kind in (K.CASE_STMT, K.DEFAULT_STMT):
            inner = inner[-1:]
        for stmt in inner:
            call = unwrapped(stmt)
            if call.kind == K.CXX_STATIC_CAST_EXPR and call.type.kind == TypeKind.VOID:
                call = unwrapped(children(call)[-1])
            if call.kind != K.CALL_EXPR or call.spelling == "operator=":
                continue
            start, end = span(stmt)
            semicolon = src.after_blanks(end)
            if src.data[semicolon:semicolon + 1] == b";":
                self.add(src, scope, "call-removal", start, semicolon + 1, "{}")

    def early_return(self, c, src, scope):
        if c.kind in (K.CONSTRUCTOR, K.DESTRUCTOR):
            return
        if c.result_type.kind == TypeKind.VOID:
            statement = "return;"
        elif is_expected(c.result_type):
            statement = "return {};"
        else:
            return
        body = next((k for k in children(c) if k.kind == K.COMPOUND_STMT), None)
        if body is None or not children(body):
            return
        first = children(body)[0]
        if first.kind == K.RETURN_STMT and src.text(*span(first)) in ("return", "return {}"):
            return  # the function already does nothing else
        start = body.extent.start.offset
        line = src.position(start)[0]
        self.add(src, scope, "early-return", start, start + 1, "{ " + statement, "{",
                 "{ " + statement, lines=(c.extent.start.line, c.extent.end.line),
                 probe=(line, line), entry=True)


def integer_neighbours(text):
    """The literals one below and one above `text` (0 becomes 1, 1 becomes 0 and 2), written
    in the base, letter case, width and suffix of the original."""
    cut = len(text)
    while cut > 0 and text[cut - 1] in "uUlLzZ":
        cut -= 1
    number, suffix = text[:cut].replace("'", ""), text[cut:]
    lowered = number.lower()
    if lowered.startswith(("0x", "0b")):
        base, prefix = (16 if lowered[1] == "x" else 2), number[:2]
    elif len(number) > 1 and number.startswith("0"):
        base, prefix = 8, "0"
    else:
        base, prefix = 10, ""
    body = number[len(prefix):]
    value = int(body, base)
    out = []
    for v in ([1] if value == 0 else [0, 2] if value == 1 else [value - 1, value + 1]):
        if base == 10:
            written = str(v)
        else:
            written = format(v, {16: "x", 2: "b", 8: "o"}[base]).zfill(len(body))
            written = written.upper() if body == body.upper() else written
        out.append(prefix + written + suffix)
    return out
