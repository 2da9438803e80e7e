// Recursive-descent parser of the plural rule with C precedence:
// ?: (right-assoc), ||, &&, == !=, < > <= >=, + -, * / %, unary !, primary (n, number, parens).
#include "common/CPluralExpression.h"

#include <cctype>

// Compiles a plural rule into a vector of nodes and computes it for a given n. The Parser's
// grammar methods each consume their part of the text, append a node after its operands and return
// its index, or -1, which their callers pass up. For "n != 1" the nodes are N, NUM 1 and NE with
// operands 0 and 1, so the root is index 2. Only a complete parse replaces m_nodes and m_root,
// which evaluate then walks from the root down.
class CPluralExpression::Parser
{
public:
    Parser(std::string_view text, std::vector<Node>& nodes) : m_text(text), m_nodes(nodes) {}

    bool run(int& root)
    {
        root = ternary(0);
        skipBlanks();
        // Text left over makes the rule invalid: "n 1" yields a root for n but stops short of the
        // end.
        return root >= 0 && m_pos == m_text.size();
    }

private:
    std::string_view m_text;
    std::vector<Node>& m_nodes;
    size_t m_pos = 0;

    void skipBlanks()
    {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    }
    bool take(std::string_view token)
    {
        skipBlanks();
        if (m_text.substr(m_pos, token.size()) != token) return false;
        m_pos += token.size();
        return true;
    }
    int add(Op op, unsigned long value, int a = -1, int b = -1, int c = -1)
    {
        m_nodes.push_back(Node{op, value, a, b, c});
        return static_cast<int>(m_nodes.size() - 1);
    }

    int ternary(unsigned int depth)
    {
        // Depth counts calls, not brackets: a pair of parentheses costs nine levels, through
        // ternary, binary 0 to 6 and unary, so 21 nested pairs fit in 200 and 22 do not.
        if (depth > MAX_DEPTH) return -1;
        int cond = binary(0, depth + 1);
        if (cond < 0) return -1;
        if (!take("?")) return cond;
        int yes = ternary(depth + 1);
        if (yes < 0 || !take(":")) return -1;
        int no = ternary(depth + 1);
        if (no < 0) return -1;
        return add(COND, 0, cond, yes, no);
    }

    // Binary levels from loosest (0) to tightest (5), each left-associative.
    int binary(int level, unsigned int depth)
    {
        if (depth > MAX_DEPTH) return -1;
        if (level == 6) return unary(depth + 1);
        int left = binary(level + 1, depth + 1);
        while (left >= 0) {
            Op op;
            skipBlanks();
            std::string_view rest = m_text.substr(m_pos);
            auto starts = [&](std::string_view t) { return rest.substr(0, t.size()) == t; };
            // An operator of another level ends the loop and is left to the caller. The
            // two-character forms are tried before < and >, or "<=" would be read as "<" with a
            // stray "=" behind it.
            if (level == 0 && starts("||")) { op = OR; m_pos += 2; }
            else if (level == 1 && starts("&&")) { op = AND; m_pos += 2; }
            else if (level == 2 && starts("==")) { op = EQ; m_pos += 2; }
            else if (level == 2 && starts("!=")) { op = NE; m_pos += 2; }
            else if (level == 3 && starts("<=")) { op = LE; m_pos += 2; }
            else if (level == 3 && starts(">=")) { op = GE; m_pos += 2; }
            else if (level == 3 && starts("<")) { op = LT; m_pos += 1; }
            else if (level == 3 && starts(">")) { op = GT; m_pos += 1; }
            else if (level == 4 && starts("+")) { op = ADD; m_pos += 1; }
            else if (level == 4 && starts("-")) { op = SUB; m_pos += 1; }
            else if (level == 5 && starts("*")) { op = MUL; m_pos += 1; }
            else if (level == 5 && starts("/")) { op = DIV; m_pos += 1; }
            else if (level == 5 && starts("%")) { op = MOD; m_pos += 1; }
            else break;
            // The right side is parsed one level tighter, so the second minus of "n-1-1" comes
            // back to this loop and the result is (n-1)-1.
            int right = binary(level + 1, depth + 1);
            if (right < 0) return -1;
            left = add(op, 0, left, right);
        }
        return left;
    }

    int unary(unsigned int depth)
    {
        if (depth > MAX_DEPTH) return -1;
        if (take("!")) {
            int operand = unary(depth + 1);
            return operand < 0 ? -1 : add(NOT, 0, operand);
        }
        if (take("(")) {
            int inner = ternary(depth + 1);
            return (inner < 0 || !take(")")) ? -1 : inner;
        }
        if (take("n")) return add(N, 0);
        skipBlanks();
        if (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
            unsigned long v = 0;
            while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
                const unsigned long digit = static_cast<unsigned long>(m_text[m_pos] - '0');
                // Tests v * 10 + digit against the maximum without computing it. With a 64-bit
                // unsigned long, 18446744073709551615 passes and 18446744073709551616 is refused.
                if (v > (~0UL - digit) / 10) return -1;  // overflow
                v = v * 10 + digit;
                ++m_pos;
            }
            return add(NUM, v);
        }
        return -1;
    }
};

CPluralExpression::CPluralExpression()
{
    parse("n != 1");
}

bool CPluralExpression::parse(std::string_view text)
{
    if (text.size() > MAX_LENGTH) return false;
    try {
        std::vector<Node> nodes;
        // Each node uses up at least one character of the text, so the vector does not have to
        // grow while parsing.
        nodes.reserve(text.size() + 1);
        int root = -1;
        if (!Parser(text, nodes).run(root)) return false;
        m_nodes.swap(nodes);
        m_root = root;
        return true;
    } catch (...) {
        return false;
    }
}

unsigned long CPluralExpression::evaluate(unsigned long n) const
{
    // Applies when the constructor's own parse failed, for instance for lack of memory; the
    // default rule is then computed directly.
    if (m_root < 0) return n != 1;
    return eval(m_root, n, 0);
}

// Recursion depth follows the parse depth, which is bounded.
unsigned long CPluralExpression::eval(int index, unsigned long n, unsigned int depth) const
{
    // A chain like "n+n+n" parses in a loop but nests one level per operator here. 1024 characters
    // hold at most 511 such operators, which stays under the limit of 800.
    if (index < 0 || depth > 4 * MAX_DEPTH) return 0;
    const Node& node = m_nodes[static_cast<size_t>(index)];
    auto e = [&](int i) { return eval(i, n, depth + 1); };
    switch (node.op) {
    case N: return n;
    case NUM: return node.value;
    case NOT: return !e(node.a);
    case MUL: return e(node.a) * e(node.b);
    case DIV: { unsigned long d = e(node.b); return d == 0 ? 0 : e(node.a) / d; }
    case MOD: { unsigned long d = e(node.b); return d == 0 ? 0 : e(node.a) % d; }
    case ADD: return e(node.a) + e(node.b);
    // Unsigned arithmetic wraps: "n-1" with n = 0 is the largest unsigned long, not -1.
    case SUB: return e(node.a) - e(node.b);
    case LT: return e(node.a) < e(node.b);
    case GT: return e(node.a) > e(node.b);
    case LE: return e(node.a) <= e(node.b);
    case GE: return e(node.a) >= e(node.b);
    case EQ: return e(node.a) == e(node.b);
    case NE: return e(node.a) != e(node.b);
    case AND: return e(node.a) && e(node.b);
    case OR: return e(node.a) || e(node.b);
    case COND: return e(node.a) ? e(node.b) : e(node.c);
    }
    return 0;
}
