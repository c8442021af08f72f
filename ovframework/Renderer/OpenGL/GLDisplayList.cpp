/*
 * Reserves a block of GL list names on the first BeginCompile, records a list between BeginCompile
 * and EndCompile, and replays a range with Call. These steps, and the deletion in the destructor,
 * need a current GL context.
 */
#include "ovframework/Renderer/OpenGL/GLDisplayList.h"

#include <GL/gl.h>

namespace OV
{
namespace
{
void DiscardErrors()
{
    // The bound ends the loop even if GL goes on reporting errors, as it can without a current
    // context.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
}
} // namespace

RCPtr<LGLDisplayList> LGLDisplayList::Create(int count)
{
    return RCPtr<LGLDisplayList>(new LGLDisplayList(count));
}

LGLDisplayList::~LGLDisplayList()
{
    if (m_Base != -1 && glIsList(static_cast<GLuint>(m_Base)))
    {
        glDeleteLists(static_cast<GLuint>(m_Base), m_Count);
        DiscardErrors();
    }
    m_Base = -1;
}

OVRESULT LGLDisplayList::BeginCompile(int index)
{
    if (m_Base == -1)
    {
        // glGenLists returns 0 on failure; stored as -1, it lets a later BeginCompile ask again.
        GLuint base = glGenLists(m_Count);
        m_Base = base == 0 ? -1 : static_cast<int>(base);
    }
    if (m_Base == -1 || !glIsList(static_cast<GLuint>(m_Base)))
    {
        return E_FAIL;
    }
    glNewList(static_cast<GLuint>(m_Base + index), GL_COMPILE);
    DiscardErrors();
    return 0;
}

OVRESULT LGLDisplayList::EndCompile()
{
    if (m_Base == -1 || !glIsList(static_cast<GLuint>(m_Base)))
    {
        return E_FAIL;
    }
    glEndList();
    DiscardErrors();
    return 0;
}

OVRESULT LGLDisplayList::Call(int start, int count) const
{
    if (m_Base == -1)
    {
        return E_FAIL;
    }
    if (start < 0 || count < 0 || start + count > m_Count)
    {
        return E_INVALIDARG;
    }
    for (int i = start; i < start + count; ++i)
    {
        if (!glIsList(static_cast<GLuint>(m_Base + i)))
        {
            return E_FAIL;
        }
        glCallList(static_cast<GLuint>(m_Base + i));
        DiscardErrors();
    }
    return 0;
}
} // namespace OV
