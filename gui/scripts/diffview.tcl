# diffview.tcl --
#
# Class bindings of the difference viewer: the wheel and the arrow keys
# scroll, the middle button drags the view, a click takes the focus.

bind Diffview <1> {focus %W}
bind Diffview <2> {%W scan mark %x %y}
bind Diffview <B2-Motion> {%W scan dragto %x %y}
bind Diffview <MouseWheel> {%W yview scroll [expr {-(%D / 120) * 3}] units}
bind Diffview <4> {%W yview scroll -3 units}
bind Diffview <5> {%W yview scroll 3 units}
bind Diffview <Shift-4> {%W xview scroll -3 units}
bind Diffview <Shift-5> {%W xview scroll 3 units}
bind Diffview <Up> {%W yview scroll -1 units}
bind Diffview <Down> {%W yview scroll 1 units}
bind Diffview <Left> {%W xview scroll -1 units}
bind Diffview <Right> {%W xview scroll 1 units}
bind Diffview <Prior> {%W yview scroll -1 pages}
bind Diffview <Next> {%W yview scroll 1 pages}
bind Diffview <Home> {%W yview moveto 0}
bind Diffview <End> {%W yview moveto 1}
