! Reports progress through the framework's Fortran bindings and pads texts
! with fortranify, as a Fortran tool of the framework would.
program progress
  use iso_c_binding
  implicit none
  interface
    integer(c_int) function tv_utils_progress(percent, text, text_len) bind(C, name='tv_utils_progress')
      import :: c_int, c_char
      integer(c_int) :: percent
      character(kind=c_char) :: text(*)
      integer(c_int), value :: text_len
    end function
    integer(c_int) function tv_utils_progress_upper(percent, text, text_len) bind(C, name='TV_UTILS_PROGRESS')
      import :: c_int, c_char
      integer(c_int) :: percent
      character(kind=c_char) :: text(*)
      integer(c_int), value :: text_len
    end function
    subroutine fortranify(inBuff, retText, retTextLen) bind(C, name='fortranify')
      import :: c_int, c_char
      character(kind=c_char) :: inBuff(*)
      character(kind=c_char) :: retText(*)
      integer(c_int), value :: retTextLen
    end subroutine
  end interface
  integer(c_int) :: pct, rc
  character(len=7) :: text
  character(len=5) :: buf

  pct = 50
  text = 'done'
  rc = tv_utils_progress(pct, text, 7)
  rc = rc + tv_utils_progress(pct, text, 0)
  pct = 75
  rc = rc + tv_utils_progress_upper(pct, 'ab' // achar(9) // '  ', 5)
  buf = 'xxxxx'
  call fortranify('ab' // c_null_char, buf, 5)
  print '(3A)', '[', buf, ']'
  buf = 'xxxxx'
  call fortranify('abcdef' // c_null_char, buf, 4)
  print '(3A)', '[', buf, ']'
  print '(A,I0)', 'rc=', rc
end program progress
